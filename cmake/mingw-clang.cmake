# Cross-build for 64-bit Windows with clang, using the C++ library, headers and libgcc of
# Debian's mingw-w64 GCC (posix model): clang does not find them by itself.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELMORA_MINGW_GCC /usr/lib/gcc/x86_64-w64-mingw32/12-posix)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET x86_64-w64-mingw32)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_CXX_FLAGS_INIT "-Wno-unused-command-line-argument -nostdinc++ -isystem ${VELMORA_MINGW_GCC}/include/c++ -isystem ${VELMORA_MINGW_GCC}/include/c++/x86_64-w64-mingw32 -isystem ${VELMORA_MINGW_GCC}/include/c++/backward")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-L${VELMORA_MINGW_GCC} -static -pthread")
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
# The C runtime DLL's sinf for every executable (cmake/msvcrt_sinf.cmake).
set(CMAKE_PROJECT_velmora_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/msvcrt_sinf.cmake)
