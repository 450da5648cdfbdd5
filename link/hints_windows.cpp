// Windows: the codes stand as the program has always printed them.
#include "link/hints.h"

const char* open_failure_end(DWORD) {
    return "";
}

const char* initialize_failure_end(DWORD) {
    return "";
}
