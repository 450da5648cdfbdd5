/*
 * Compares device paths with _wcsicmp, so case is ignored.
 */
#include <cwchar>

#include "link/probe_choice.h"

bool same_device_path(const std::wstring& a, const std::wstring& b) {
    return _wcsicmp(a.c_str(), b.c_str()) == 0;
}
