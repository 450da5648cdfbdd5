# Cross build for 64-bit Windows (x64) with Debian's mingw-w64 (x86_64).
# Its programs run under 64-bit Wine in a 64-bit prefix (WINEARCH=win64):
# the loader is `wine64` where that is on PATH; Debian 12 keeps it as
# /usr/lib/wine/wine64, and its `wine` is the i386 loader, which a machine
# that runs no 32-bit programs cannot start.
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(DAPLOAD_MINGW_TRIPLET x86_64-w64-mingw32)
set(DAPLOAD_WINE_NAMES wine64)
set(DAPLOAD_WINE_PATHS /usr/lib/wine)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
