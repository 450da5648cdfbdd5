// Included by each adapter after its platform's headers (link/platform.h,
// or the SDK's): the engine's codes and constants are the platform's.
#pragma once

#include "sim/win32/engine.h"

static_assert(w32::file_not_found == ERROR_FILE_NOT_FOUND &&
              w32::invalid_handle == ERROR_INVALID_HANDLE && w32::gen_failure == ERROR_GEN_FAILURE &&
              w32::not_supported == ERROR_NOT_SUPPORTED && w32::invalid_parameter == ERROR_INVALID_PARAMETER &&
              w32::sem_timeout == ERROR_SEM_TIMEOUT && w32::insufficient_buffer == ERROR_INSUFFICIENT_BUFFER &&
              w32::no_more_items == ERROR_NO_MORE_ITEMS && w32::device_not_connected == ERROR_DEVICE_NOT_CONNECTED &&
              w32::invalid_user_buffer == ERROR_INVALID_USER_BUFFER);
static_assert(SHORT_PACKET_TERMINATE == POLICY_SHORT_PACKET_TERMINATE &&
              PIPE_TRANSFER_TIMEOUT == POLICY_PIPE_TRANSFER_TIMEOUT && DEVICE_SPEED == DEVICE_SPEED_INFORMATION);
static_assert(sizeof(GUID) == sizeof(Win32Guid) && sizeof(USB_INTERFACE_DESCRIPTOR) == 9 &&
              sizeof(ULONG) == sizeof(uint32_t));
