# What both Windows toolchain files share: Debian's mingw-w64 compilers for
# DAPLOAD_MINGW_TRIPLET, its libraries and headers alone, and the Wine
# loader that runs the .exe files (DAPLOAD_WINE_NAMES, looked for on PATH
# and then in DAPLOAD_WINE_PATHS).
#
# The posix thread model: GoogleTest needs std::mutex, which the win32
# model of g++ 12 lacks. Everything is linked -static (cmake/dapload.cmake),
# so the thread model adds no DLL to the program's imports.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${DAPLOAD_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${DAPLOAD_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${DAPLOAD_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${DAPLOAD_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libz-mingw-w64-dev ships both libz.a and the import library of zlib1.dll;
# the program must not depend on a zlib DLL.
set(ZLIB_USE_STATIC_LIBS ON)

# ctest (and GoogleTest's test discovery) run the .exe files through Wine.
find_program(DAPLOAD_WINE NAMES ${DAPLOAD_WINE_NAMES} PATHS ${DAPLOAD_WINE_PATHS})
if(DAPLOAD_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DAPLOAD_WINE})
endif()
