// Console texts of the probe link. Two of them ("WinUsb_Initialize Error %d."
// and "Error %d.") end without a line feed, so the next message continues on
// the same line. Every %d is the platform's last-error code in decimal.
#pragma once

inline constexpr const char* MSG_CLASS_QUERY_FAILED = "Error SetupDiGetClassDevs: %d.\n";
inline constexpr const char* MSG_ENUM_INTERFACES_FAILED = "Error SetupDiEnumDeviceInterfaces: %d.\n";
inline constexpr const char* MSG_DETAIL_ALLOC_FAILED = "Error allocating memory for the device detail buffer.\n";
inline constexpr const char* MSG_PATH_ALLOC_FAILED = "Error allocating memory for the device path.\n";
inline constexpr const char* MSG_DETAIL_FAILED = "Error SetupDiGetDeviceInterfaceDetail: %d.\n";
inline constexpr const char* MSG_ERROR_CODE = "Error %d.";
inline constexpr const char* MSG_DEVICE_PATH = "Device path:  %ls\n";

// DAPLOAD_PROBE named no probe, or several: nothing is opened.
inline constexpr const char* MSG_CHOICE_NONE = "DAPLOAD_PROBE=%s matches no probe present (by serial number, path or port):\n";
inline constexpr const char* MSG_CHOICE_LISTED = "  serial %s, path %ls\n";
inline constexpr const char* MSG_CHOICE_LISTED_NO_SERIAL = "  no serial, path %ls\n";
inline constexpr const char* MSG_CHOICE_SEVERAL = "DAPLOAD_PROBE=%s matches %d probes; choose one by its %s:\n";
inline constexpr const char* MSG_CHOICE_LISTED_PORT = "  path %ls, port %s\n";
inline constexpr const char* MSG_CHOICE_LISTED_PATH = "  path %ls\n";

inline constexpr const char* MSG_INITIALIZE_FAILED = "WinUsb_Initialize Error %d.";

// Off Windows, what ends the line of "Error %d." and "WinUsb_Initialize
// Error %d." (link/hints.h): a line feed, or a hint for a failure the user
// can act on, which starts with it.
inline constexpr const char* MSG_LINE_END = "\n";
inline constexpr const char* MSG_HINT_ACCESS_DENIED_UDEV =
    "\nAccess denied: this user may not open the probe. dapload's udev rule lets the user at the seat open"
    " CMSIS-DAP probes:\n"
    "the Debian package installs it as /usr/lib/udev/rules.d/60-dapload-cmsis-dap.rules; from the source tree:\n"
    "    sudo install -m 644 packaging/udev/60-dapload-cmsis-dap.rules /etc/udev/rules.d/\n"
    "Then re-plug the probe, or apply the rule where it is:\n"
    "    sudo udevadm control --reload && sudo udevadm trigger --subsystem-match=usb --action=change\n"
    "Or run dapload as root (also when logged in over ssh: the rule serves the user at the seat).\n";
inline constexpr const char* MSG_HINT_ACCESS_DENIED_ROOT =
    "\nAccess denied: this user may not open the probe; run dapload as root.\n";
inline constexpr const char* MSG_HINT_BUSY =
    "\nThe probe is in use: another program (a debugger, OpenOCD, pyOCD, a GDB server) holds its interface."
    " Stop it, then run dapload again.\n";
inline constexpr const char* MSG_SPEED_FAILED = "Error getting device speed: %d.\n";
inline constexpr const char* MSG_SPEED_FULL = "Device speed: %d (Full speed).\n";
inline constexpr const char* MSG_SPEED_HIGH = "Device speed: %d (High speed).\n";

inline constexpr const char* MSG_PIPE_CONTROL = "Endpoint index: %d Pipe type: %d, Control Pipe ID: %d.\n";
inline constexpr const char* MSG_PIPE_ISOCHRONOUS = "Endpoint index: %d Pipe type: %d, Isochronous Pipe ID: %d.\n";
inline constexpr const char* MSG_PIPE_BULK = "Endpoint index: %d Pipe type: %d, Bulk Pipe ID: %d.\n";
inline constexpr const char* MSG_PIPE_INTERRUPT = "Endpoint index: %d Pipe type: %d, Interrupt Pipe ID: %d.\n";
// Endpoints 0 and 1 did not give one bulk IN and one bulk OUT pipe.
inline constexpr const char* MSG_PIPES_MISSING = "No bulk IN and bulk OUT pipe on endpoints 0 and 1; nothing sent.\n";

// Getting the pipes ready; after any of these nothing is sent.
inline constexpr const char* MSG_ZERO_PACKET_FAILED = "Error setting zero-length packets on the OUT pipe: %d.\n";
// The IN pipe's time-out: the drain's short one, then the exchanges' limit.
inline constexpr const char* MSG_IN_TIMEOUT_FAILED = "Error setting the IN pipe time-out: %d.\n";
inline constexpr const char* MSG_DRAIN_FAILED = "Error draining the IN pipe: %d.\n";
inline constexpr const char* MSG_DRAIN_ENDLESS = "Error draining the IN pipe: the probe keeps sending.\n";
inline constexpr const char* MSG_OUT_TIMEOUT_FAILED = "Error setting the OUT pipe time-out: %d.\n";

// Win32 error codes are printed with %d, as signed decimal.
inline int last_error_code() {
    return static_cast<int>(GetLastError());
}
