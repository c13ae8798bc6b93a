# Cross-build for 64-bit Windows with Debian's mingw-w64 GCC (posix thread model: the win32
# model has no std::thread or std::mutex). Programs run under wine when cross-testing.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# Static, so that the executables need no DLL beside the system's own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# The C runtime DLL's sinf for every executable (cmake/msvcrt_sinf.cmake).
set(CMAKE_PROJECT_velmora_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/msvcrt_sinf.cmake)
