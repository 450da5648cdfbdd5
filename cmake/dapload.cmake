# Project-wide compile settings, applied to every target through
# dapload_settings so that third-party code is left alone.
add_library(dapload_settings INTERFACE)
target_compile_features(dapload_settings INTERFACE cxx_std_20)
target_include_directories(dapload_settings INTERFACE "${PROJECT_SOURCE_DIR}")
target_compile_options(dapload_settings INTERFACE -Wall -Wextra -Wpedantic)
if(DAPLOAD_WERROR)
  target_compile_options(dapload_settings INTERFACE -Werror)
endif()
if(DAPLOAD_SANITIZE)
  target_compile_options(dapload_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                    -fno-sanitize-recover=undefined)
  target_link_options(dapload_settings INTERFACE -fsanitize=address,undefined)
endif()
if(WIN32)
  target_compile_definitions(dapload_settings INTERFACE _WIN32_WINNT=0x0600 WINVER=0x0600 UNICODE _UNICODE)
  # Self-contained executables (no libgcc/libstdc++/winpthread DLLs) for a
  # console on Windows 6.0 or later.
  target_link_options(dapload_settings INTERFACE -static -Wl,--subsystem,console:6.0
                      -Wl,--major-os-version,6 -Wl,--minor-os-version,0)
endif()

# Links exactly one implementation of link/platform.h into an executable:
#   native  the real platform (SetupAPI + WinUSB on Windows, libusb elsewhere)
#   fake    the in-memory probes of sim/fake_platform (tests)
# The implementations are OBJECT libraries, so linking two of them into one
# executable fails with duplicate symbols instead of silently picking one.
function(dapload_use_platform target kind)
  if(kind STREQUAL "native")
    if(WIN32)
      # The SDK's import libraries come with dapload_link (link/CMakeLists.txt).
      target_link_libraries(${target} PRIVATE dapload_link)
    else()
      target_link_libraries(${target} PRIVATE dapload_platform_libusb dapload_platform_shell)
    endif()
  elseif(kind STREQUAL "fake" AND WIN32)
    # Inside a Windows executable the SDK's functions cannot be replaced: the
    # import libraries define them too. Under Wine the link code runs against
    # the test DLLs of sim/win instead.
    message(FATAL_ERROR "dapload_use_platform: the fake platform does not exist on Windows (${target})")
  elseif(kind STREQUAL "fake")
    target_link_libraries(${target} PRIVATE dapload_fake_platform dapload_platform_shell)
  else()
    message(FATAL_ERROR "dapload_use_platform: unknown platform kind '${kind}'")
  endif()
endfunction()
