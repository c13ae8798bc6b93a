#!/usr/bin/env bash
# Builds the Debian package of velmora from this source tree and checks it with lintian.
# Usage: tools/build_deb.sh [OUT_DIR]   (default build/deb)
# dpkg-buildpackage works on a copy of the source in OUT_DIR/velmora (the clone and its build
# folders stay untouched) and writes the .deb beside it; lintian's findings go to
# OUT_DIR/lintian.txt, and an error there fails the command. The last line is the .deb's path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tools/own_folder.sh"
out=$(realpath -m -- "${1:-$root/build/deb}")
source_copy=$out/velmora
# OUT_DIR is emptied of the packages and the copy of an earlier run: only a folder this script
# made (or that holds nothing but what it writes) is taken, and never one that holds the tree.
marker=.made-by-build_deb
own_folder_check tools/build_deb.sh "$root" "$out" "$marker" velmora velmora_\* velmora-dbgsym_\* lintian.txt \
    lintian.stderr
own_folder_check tools/build_deb.sh "$root" "$source_copy" "$marker"

bash "$root/tools/install_dependencies.sh" package

own_folder_make "$out" "$marker"
rm -rf "$source_copy" "$out"/velmora_* "$out"/velmora-dbgsym_* "$out/lintian.txt" "$out/lintian.stderr"
own_folder_make "$source_copy" "$marker"
# The files of the source tree, without its build folders and OUT_DIR: what git tracks or would
# track, or everything but build/ outside a git checkout. Listed in full before the copy starts.
files=$(mktemp)
trap 'rm -f "$files"' EXIT
inside=${out#"$root"/}
[ "$inside" != "$out" ] || inside=/
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$root" && git ls-files -z --cached --others --exclude-standard)
else
    (cd "$root" && find . -path ./build -prune -o -path ./.git -prune -o ! -type d -printf '%P\0')
fi | while IFS= read -r -d '' file; do
    if [ -e "$root/$file" ] && [ "${file#"$inside"/}" = "$file" ]; then printf '%s\0' "$file"; fi
done >"$files"
tar -C "$root" --null -T "$files" -cf - | tar -C "$source_copy" -xf -

(cd "$source_copy" && dpkg-buildpackage -b -us -uc -jauto)
rm -rf "$source_copy"

deb=$(ls "$out"/velmora_*.deb)
# lintian as root says so on stderr; its findings go to stdout.
status=0
lintian --fail-on error --info "$deb" >"$out/lintian.txt" 2>"$out/lintian.stderr" || status=$?
cat "$out/lintian.txt"
if [ "$status" -ne 0 ]; then
    cat "$out/lintian.stderr" >&2
    if [ "$status" -eq 1 ]; then
        echo "lintian reports errors on $deb" >&2
    else
        echo "lintian could not check $deb (exit status $status)" >&2
    fi
    exit 1
fi
echo "$deb"
