// macOS and the other systems libusb serves: no udev here. macOS reports
// an interface that another program holds exclusively as access denied.
#include "link/hints.h"
#include "link/messages.h"

const char* open_failure_end(DWORD code) {
    return code == ERROR_ACCESS_DENIED ? MSG_HINT_ACCESS_DENIED_ROOT : MSG_LINE_END;
}

const char* initialize_failure_end(DWORD code) {
    return code == ERROR_BUSY || code == ERROR_ACCESS_DENIED ? MSG_HINT_BUSY : MSG_LINE_END;
}
