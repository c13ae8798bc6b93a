#!/usr/bin/env bash
# The scripts that remove or replace a folder or file refuse, in one line and before any work,
# the source tree, a folder holding it, and anything they did not make; and take back what
# they made. Each runs from a copy of the scripts in a scratch "checkout" named velmora, so a
# script that fails to refuse removes only scratch files; apt-get and the dependency installer
# are stand-ins that stop a script which got past its check (status 99).
# Usage: own_folders_test.sh SOURCE_ROOT
set -u
source_root=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

parent=$scratch/parent
root=$parent/velmora
mkdir -p "$root/tools" "$root/compare" "$root/build/gcc" "$scratch/bin"
for script in build_deb.sh aarch64_sysroot.sh own_folder.sh package_windows.sh install_pts_profile.sh; do
    cp "$source_root/tools/$script" "$root/tools/"
done
cp "$source_root/compare/x_server.sh" "$root/compare/"
printf '#!/bin/sh\nexit 99\n' >"$root/tools/install_dependencies.sh"
printf '#!/bin/sh\nexit 99\n' >"$scratch/bin/apt-get"
chmod +x "$scratch/bin/apt-get"
echo "uncommitted work" >"$root/README.md"
echo "a build" >"$root/build/gcc/velmora"
echo "beside the checkout" >"$parent/notes.txt"
mkdir -p "$scratch/other" "$scratch/copy_only/velmora" "$scratch/sysroot.apt" "$scratch/old_deb" "$scratch/marked"
echo "mine" >"$scratch/other/notes.txt"
echo "someone's" >"$scratch/copy_only/velmora/work.txt"
echo "mine" >"$scratch/sysroot.apt/notes.txt"
echo "not a zip" >"$scratch/other/notes.zip"
: >"$scratch/old_deb/velmora_1.0_amd64.deb"
: >"$scratch/old_deb/lintian.txt"
: >"$scratch/marked/.made-by-aarch64_sysroot"
: >"$scratch/marked/old-library.so"

failures=0
# check NAME EXPECTED_STATUS EXPECTED_TEXT COMMAND...: the status, and for a refusal (2) one
# line on stderr holding the text.
check() {
    local name=$1 expected=$2 text=$3
    shift 3
    local status=0
    PATH="$scratch/bin:$PATH" "$@" >"$scratch/stdout" 2>"$scratch/stderr" </dev/null || status=$?
    local lines
    lines=$(wc -l <"$scratch/stderr")
    if [ "$status" -ne "$expected" ] || { [ -n "$text" ] && ! grep -qF -- "$text" "$scratch/stderr"; } ||
        { [ "$expected" -eq 2 ] && [ "$lines" -ne 1 ]; }; then
        echo "FAIL: $name: status $status (expected $expected), stderr:"
        cat "$scratch/stderr"
        failures=$((failures + 1))
    else
        echo "ok: $name: $(head -n 1 "$scratch/stderr")"
    fi
}

check "build_deb.sh on the source tree" 2 "it is or holds the source tree" bash "$root/tools/build_deb.sh" "$root"
check "build_deb.sh on the folder holding it" 2 "it is or holds the source tree" \
    bash "$root/tools/build_deb.sh" "$parent"
check "build_deb.sh on a folder of other files" 2 "which tools/build_deb.sh did not make" bash "$root/tools/build_deb.sh" "$scratch/other"
check "build_deb.sh with someone's velmora folder" 2 "refusing $scratch/copy_only/velmora" \
    bash "$root/tools/build_deb.sh" "$scratch/copy_only"
check "build_deb.sh on its earlier output" 99 "" bash "$root/tools/build_deb.sh" "$scratch/old_deb"
check "aarch64_sysroot.sh on the build folder" 2 "it holds gcc" bash "$root/tools/aarch64_sysroot.sh" "$root/build"
check "aarch64_sysroot.sh on the source tree" 2 "it is or holds the source tree" \
    bash "$root/tools/aarch64_sysroot.sh" "$root"
check "aarch64_sysroot.sh on the folder holding it" 2 "it is or holds the source tree" \
    bash "$root/tools/aarch64_sysroot.sh" "$parent"
check "aarch64_sysroot.sh whose work folder is someone's" 2 "refusing $scratch/sysroot.apt" \
    bash "$root/tools/aarch64_sysroot.sh" "$scratch/sysroot"
check "aarch64_sysroot.sh on a sysroot it made" 99 "" bash "$root/tools/aarch64_sysroot.sh" "$scratch/marked"
check "x_server.sh start in the source tree" 2 "refusing $root" bash "$root/compare/x_server.sh" start "$root"
check "package_windows.sh onto a file not named .zip" 2 "must end in .zip" \
    bash "$root/tools/package_windows.sh" "$root/README.md"
check "package_windows.sh onto a file that is no zip" 2 "is not a zip file" \
    bash "$root/tools/package_windows.sh" "$scratch/other/notes.zip"
check "install_pts_profile.sh outside a git checkout" 2 "is not a git checkout" \
    env PTS_USER_PATH_OVERRIDE="$scratch/pts" GIT_CEILING_DIRECTORIES="$scratch" \
    bash "$root/tools/install_pts_profile.sh"

# Nothing of what the refused scripts were pointed at is gone.
for file in "$root/README.md" "$root/build/gcc/velmora" "$root/tools/build_deb.sh" "$parent/notes.txt" \
    "$scratch/other/notes.txt" "$scratch/other/notes.zip" "$scratch/copy_only/velmora/work.txt" \
    "$scratch/sysroot.apt/notes.txt"; do
    [ -f "$file" ] || { echo "FAIL: $file was removed"; failures=$((failures + 1)); }
done
[ ! -e "$scratch/pts" ] || { echo "FAIL: install_pts_profile.sh made $scratch/pts before refusing"; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || { echo "$failures failed"; exit 1; }
echo "all refused or taken as expected"
