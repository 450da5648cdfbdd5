# Packages made from the install rules (cpack, or scripts/package.sh):
#   Linux    dapload_<version>_<arch>.deb: /usr/bin/dapload (stripped), the
#            udev rule, the manual page, the user's README, usage.md,
#            copyright and changelog;
#            the dependencies come from dpkg-shlibdeps
#   Windows  dapload-<version>-win32.zip (the 32-bit program) and
#            dapload-<version>-win64.zip (the 64-bit one): dapload.exe
#            (stripped), README.txt, usage.txt and LICENSE.txt with CR LF line ends
# The version is the project's (project() in the top CMakeLists.txt).
set(CPACK_PACKAGE_NAME dapload)
set(CPACK_PACKAGE_VENDOR "The dapload authors")
set(CPACK_PACKAGE_CONTACT "${DAPLOAD_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "load images into a target through a CMSIS-DAP v2 probe")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  # CPack names a 32-bit Windows build win32 and a 64-bit one win64
  # (dapload-1.0.0-win32.zip, dapload-1.0.0-win64.zip), each with its
  # files in one folder of the same name.
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  if(CMAKE_CROSSCOMPILING)
    # The package is for the compiler's architecture, not the machine's
    # (dapload_<version>_arm64.deb from the arm64 toolchain).
    execute_process(COMMAND dpkg-architecture -t "${CMAKE_LIBRARY_ARCHITECTURE}" -q DEB_HOST_ARCH
                    OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE
                    ERROR_QUIET RESULT_VARIABLE arch_status)
    if(NOT arch_status EQUAL 0 OR NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
      message(FATAL_ERROR "dpkg-architecture knows no Debian architecture for ${CMAKE_LIBRARY_ARCHITECTURE}")
    endif()
    # dpkg-shlibdeps picks the libraries of the program's own architecture
    # (the installed :arm64 packages, whose symbols files set the versions).
  endif()
  # The long text under the synopsis (CPACK_PACKAGE_DESCRIPTION_SUMMARY).
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"dapload finds a CMSIS-DAP v2 debug probe on USB, opens the bulk pipes of
its vendor interface and writes a binary image into the target's memory at
0x1B040000, 128 bytes per vendor command, then sends a finish command. It
also turns a binary into C array source and packs images with zlib.
.
The package's udev rule lets the user at the seat open CMSIS-DAP probes
without root.")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
      "${CMAKE_CURRENT_SOURCE_DIR}/debian/postinst;${CMAKE_CURRENT_SOURCE_DIR}/debian/postrm")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
