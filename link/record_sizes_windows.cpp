// The SDK records the link code hands to SetupAPI and WinUSB, at the sizes
// Windows checks on each architecture. SetupAPI refuses a record whose
// cbSize is not its own (ERROR_INVALID_USER_BUFFER), so a header or a
// packing that differs from Windows' would fail every run on a real system
// while Wine's more lenient DLLs let it pass.
#include "link/platform.h"
#include "link/probe_constants.h"

#ifdef _WIN64
static_assert(sizeof(SP_DEVINFO_DATA) == 32 && sizeof(SP_DEVICE_INTERFACE_DATA) == 32);
static_assert(detail_head_size() == 8);
#else
static_assert(sizeof(SP_DEVINFO_DATA) == 28 && sizeof(SP_DEVICE_INTERFACE_DATA) == 28);
static_assert(detail_head_size() == 6);
#endif
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9 && sizeof(WINUSB_PIPE_INFORMATION) == 12);
