// Linux: a probe the user may not open lacks the udev rule (or the user
// is not at the seat), and a claimed interface belongs to another program.
#include "link/hints.h"
#include "link/messages.h"

const char* open_failure_end(DWORD code) {
    return code == ERROR_ACCESS_DENIED ? MSG_HINT_ACCESS_DENIED_UDEV : MSG_LINE_END;
}

const char* initialize_failure_end(DWORD code) {
    return code == ERROR_BUSY ? MSG_HINT_BUSY : MSG_LINE_END;
}
