// The file-name part of a path as the platform's shell finds it: the text
// after the last separator, or the whole path when it has none. The
// separators differ by platform, so each has its own file.
#pragma once

const char* file_name_part(const char* path);
