#!/usr/bin/env bash
# Installs the Debian packages velmora needs, skipping those present; uses sudo when not run
# as root. Usage: install_dependencies.sh run|windows|package|test|aarch64
#   run:     what building and running need (compiler, CMake, Xlib with MIT-SHM and DAMAGE,
#            and Xvfb with openbox for a machine without a display)
#   windows: what cross-building the Windows executables and packaging them need
#   package: run's packages and the Debian packaging tools (tools/build_deb.sh, lintian, man)
#   test:    all of that and what only the tests and benchmarks use (wine among them)
#   aarch64: cross-building the 64-bit ARM builds with gcc and clang and running them under
#            qemu-user (the arm64 X libraries come from a private sysroot, not from dpkg)
set -euo pipefail

run_packages=(g++ cmake make libx11-dev libxext-dev libxrandr-dev libxinerama-dev libpng-dev libxdamage-dev xvfb
              xauth openbox x11-utils)
windows_packages=(cmake make g++-mingw-w64-x86-64-posix clang zip)
# dlltool makes the import library of msvcrt.dll's sinf (cmake/msvcrt_sinf.cmake).
windows_packages+=(binutils-mingw-w64-x86-64)
package_packages=(debhelper dpkg-dev fakeroot lintian man-db)
test_packages=(clang clang-tidy libgtest-dev libbenchmark-dev qemu-user valgrind util-linux python3
               python3-matplotlib wine wine64 python3-pefile x11-xserver-utils)
# The comparison runner's static checks (Debian 12 has no ruff), and the browser that renders
# its report page headless.
test_packages+=(flake8 mypy chromium)
aarch64_packages=(g++-aarch64-linux-gnu clang qemu-user libgtest-dev libbenchmark-dev)

case "${1:-}" in
run) packages=("${run_packages[@]}") ;;
windows) packages=("${windows_packages[@]}") ;;
package) packages=("${run_packages[@]}" "${package_packages[@]}") ;;
test) packages=("${run_packages[@]}" "${windows_packages[@]}" "${package_packages[@]}" "${test_packages[@]}") ;;
aarch64) packages=("${run_packages[@]}" "${aarch64_packages[@]}") ;;
*) echo "usage: $0 run|windows|package|test|aarch64" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
