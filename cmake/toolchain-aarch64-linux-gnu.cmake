# Cross build for 64-bit Arm Linux (arm64) with Debian's
# crossbuild-essential-arm64 and the :arm64 development packages.
#
# Libraries, headers and CMake packages come from the arm64 folders only, and
# pkg-config reads the arm64 .pc files alone: an amd64 library found by
# mistake would fail at link time at best. umockdev has no arm64 package
# beside the amd64 one, so this build has no emulated USB (sim/usb).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(DAPLOAD_CROSS_TRIPLET aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${DAPLOAD_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${DAPLOAD_CROSS_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${DAPLOAD_CROSS_TRIPLET})

# Debian keeps the arm64 libraries in multiarch folders under /usr, and the
# cross compiler's own under /usr/aarch64-linux-gnu.
set(CMAKE_FIND_ROOT_PATH /usr/${DAPLOAD_CROSS_TRIPLET} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${DAPLOAD_CROSS_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
