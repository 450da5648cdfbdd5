# Cross build for 32-bit Windows (x86) with Debian's mingw-w64 (i686).
# Its programs run under 32-bit Wine (`wine`, the i386 loader), in a
# 32-bit prefix (WINEARCH=win32).
set(CMAKE_SYSTEM_PROCESSOR x86)
set(DAPLOAD_MINGW_TRIPLET i686-w64-mingw32)
set(DAPLOAD_WINE_NAMES wine)
set(DAPLOAD_WINE_PATHS "")
include("${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
