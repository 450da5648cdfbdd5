// Turns the packer's internal results into console messages, in one place.
#pragma once

#include "image/deflate_stream.h"
#include "image/packer_files.h"

// Each prints the matching message for a failure and returns false;
// on success they print nothing and return true.
bool report_read(ReadStatus status, const char* input_path);
bool report_deflate(DeflateStatus status, const char* input_path);
