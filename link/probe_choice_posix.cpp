/*
 * Compares two device paths character by character, so case counts.
 */
#include "link/probe_choice.h"

bool same_device_path(const std::wstring& a, const std::wstring& b) {
    return a == b;
}
