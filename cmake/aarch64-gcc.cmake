# Cross-build for 64-bit ARM Linux with Debian's gcc cross compiler (g++-aarch64-linux-gnu).
include(${CMAKE_CURRENT_LIST_DIR}/aarch64-sysroot.cmake)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
