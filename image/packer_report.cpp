/*
 * Turns a status into a bool and, on failure, one console text naming the input, so callers can
 * return false at once without printing again.
 */
#include "image/packer_report.h"

#include "console/console.h"
#include "image/packer_messages.h"

bool report_read(ReadStatus status, const char* input_path) {
    // Without a default case, a status outside the enumerators prints nothing but still returns
    // false.
    switch (status) {
        case READ_OK: return true;
        case READ_NO_SIZE: console_print(MSG_INPUT_NO_SIZE, input_path); break;
        case READ_NO_MEMORY: console_print(MSG_OUT_OF_MEMORY, input_path); break;
        case READ_FAILED: console_print(MSG_INPUT_READ_FAILED, input_path); break;
    }
    return false;
}

bool report_deflate(DeflateStatus status, const char* input_path) {
    switch (status) {
        case DEFLATE_OK: return true;
        case DEFLATE_NO_MEMORY: console_print(MSG_OUT_OF_MEMORY, input_path); break;
        case DEFLATE_FAILED: console_print(MSG_COMPRESS_FAILED, input_path); break;
    }
    return false;
}
