# Cross-build for 64-bit ARM Linux with clang, which takes the C and C++ libraries, the startup
# files and the linker of Debian's gcc cross toolchain (g++-aarch64-linux-gnu).
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-sysroot.cmake)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
