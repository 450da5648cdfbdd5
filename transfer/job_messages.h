// Console texts of the device job.
#pragma once

inline constexpr const char* MSG_NO_PROBE = "Can not find cmsis dap device.\n";
// Endpoints 0 and 1 did not give one bulk IN and one bulk OUT pipe.
inline constexpr const char* MSG_PIPES_MISSING = "No bulk IN and bulk OUT pipe on endpoints 0 and 1; nothing sent.\n";
