# What both aarch64 cross toolchains share: the target, the arm64 X libraries unpacked by
# tools/aarch64_sysroot.sh into build/aarch64-sysroot, and qemu-user to run what they build.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

get_filename_component(VELMORA_AARCH64_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/aarch64-sysroot ABSOLUTE)
if(NOT EXISTS ${VELMORA_AARCH64_SYSROOT}/usr/include/X11/Xlib.h)
  message(FATAL_ERROR "${VELMORA_AARCH64_SYSROOT} has no arm64 Xlib: run tools/aarch64_sysroot.sh first")
endif()

# Not CMAKE_SYSROOT: Debian's cross compilers keep their own C library in
# /usr/aarch64-linux-gnu and would lose it under --sysroot. The sysroot only adds libraries.
set(CMAKE_FIND_ROOT_PATH ${VELMORA_AARCH64_SYSROOT} /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# libX11.so names libxcb.so.1 and so on, which the linker has to find too.
set(CMAKE_EXE_LINKER_FLAGS_INIT
  "-Wl,-rpath-link,${VELMORA_AARCH64_SYSROOT}/usr/lib/aarch64-linux-gnu -Wl,-rpath-link,${VELMORA_AARCH64_SYSROOT}/lib/aarch64-linux-gnu")
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${VELMORA_AARCH64_SYSROOT})
