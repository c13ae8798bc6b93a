#!/usr/bin/env bash
# Fills build/aarch64-sysroot with the arm64 libraries and headers that the aarch64 cross builds
# link against and run with under qemu-user: downloaded by apt with a private state directory
# and unpacked with dpkg -x, so dpkg's architectures and installed packages stay as they are.
# Usage: tools/aarch64_sysroot.sh [SYSROOT]
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/own_folder.sh
sysroot=$(realpath -m "${1:-build/aarch64-sysroot}")
work="$sysroot.apt"

# Headers and link-time libraries, and what velmora and the tests load at run time (the C and
# C++ libraries included, so that `qemu-aarch64 -L SYSROOT` finds the whole program).
packages=(libx11-dev libx11-6 libxext-dev libxext6 libxcb1-dev libxcb1 libxau-dev libxau6
          libxdmcp-dev libxdmcp6 libbsd0 libmd0 x11proto-dev libxrandr-dev libxrandr2
          libxinerama-dev libxinerama1 libxdamage-dev libxdamage1 libxfixes-dev libxfixes3
          libxrender-dev libxrender1 libpng-dev libpng16-16 zlib1g-dev zlib1g
          libc6 libgcc-s1 libstdc++6)

stamp="$sysroot/.packages"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "${packages[*]}" ]; then
    exit 0
fi

# Both are replaced whole: only folders this script made are taken (an older sysroot of its own
# carries the stamp instead of the marker).
marker=.made-by-aarch64_sysroot
[ -f "$stamp" ] || own_folder_check tools/aarch64_sysroot.sh "$PWD" "$sysroot" "$marker"
own_folder_check tools/aarch64_sysroot.sh "$PWD" "$work" "$marker"
rm -rf "$sysroot" "$work"
own_folder_make "$sysroot" "$marker"
own_folder_make "$work" "$marker"
mkdir -p "$work/lists/partial" "$work/archives/partial" "$work/sources.list.d" "$work/debs"
: >"$work/status"

# The arm64 packages come from the machine's own Debian mirrors; Ubuntu keeps its ports on a
# host of their own.
. /etc/os-release
case "${ID:-}" in
ubuntu)
    for suite in "$VERSION_CODENAME" "$VERSION_CODENAME-updates" "$VERSION_CODENAME-security"; do
        echo "deb [arch=arm64] http://ports.ubuntu.com/ubuntu-ports $suite main universe"
    done >"$work/sources.list"
    ;;
*)
    : >"$work/sources.list"
    [ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$work/sources.list"
    find /etc/apt/sources.list.d -maxdepth 1 \( -name '*.list' -o -name '*.sources' \) \
        -exec cp -t "$work/sources.list.d" {} +
    ;;
esac

apt_options=(-o Dir::State="$work" -o Dir::State::Lists="$work/lists" -o Dir::State::status="$work/status"
             -o Dir::Cache="$work" -o Dir::Cache::Archives="$work/archives"
             -o Dir::Etc::SourceList="$work/sources.list" -o Dir::Etc::SourceParts="$work/sources.list.d"
             -o APT::Architecture=arm64 -o APT::Architectures::=arm64 -o Debug::NoLocking=1)
# As root, apt hands downloads to its own unprivileged user, which may not reach this folder.
[ "$(id -u)" -ne 0 ] || apt_options+=(-o APT::Sandbox::User=root)

echo "aarch64 sysroot: downloading ${#packages[@]} arm64 packages into $sysroot"
apt-get "${apt_options[@]}" update -qq
(cd "$work/debs" && apt-get "${apt_options[@]}" download -qq "${packages[@]}")
for deb in "$work/debs"/*.deb; do
    dpkg -x "$deb" "$sysroot"
done
# Links to absolute paths (libz.so -> /lib/aarch64-linux-gnu/...) must stay inside the sysroot.
while IFS= read -r link; do
    target=$(readlink "$link")
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$sysroot$target")" "$link"
done < <(find "$sysroot" -type l -lname '/*')

# Every library the sysroot holds must find the libraries it needs inside it.
missing=()
while IFS= read -r library; do
    for needed in $(LC_ALL=C aarch64-linux-gnu-readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        if [ -z "$(find "$sysroot/lib" "$sysroot/usr/lib" -name "$needed" -print -quit)" ]; then
            missing+=("$needed (for ${library#"$sysroot"/})")
        fi
    done
done < <(find "$sysroot/lib/aarch64-linux-gnu" "$sysroot/usr/lib/aarch64-linux-gnu" -name '*.so.*' -type f)
if [ ${#missing[@]} -gt 0 ]; then
    echo "aarch64 sysroot: libraries missing from $sysroot: ${missing[*]}" >&2
    exit 1
fi
rm -rf "$work"
echo "${packages[*]}" >"$stamp"
