#!/usr/bin/env bash
# Builds the Debian package of velmora from this source tree and checks it with lintian.
# Usage: tools/build_deb.sh [OUT_DIR]   (default build/deb)
# dpkg-buildpackage works on a copy of the source in OUT_DIR/velmora (the clone and its build
# folders stay untouched) and writes the .deb beside it; lintian's findings go to
# OUT_DIR/lintian.txt, and an error there fails the command. The last line is the .deb's path.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build/deb}" && cd "${1:-$root/build/deb}" && pwd)

bash "$root/tools/install_dependencies.sh" package

source_copy=$out/velmora
rm -rf "$source_copy" "$out"/velmora_* "$out"/velmora-dbgsym_* "$out/lintian.txt"
mkdir -p "$source_copy"
# The files of the source tree, without its build folders: what git tracks or would track, or
# everything but build/ outside a git checkout.
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$root" && git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
        tar --null -T - -cf -) | tar -C "$source_copy" -xf -
else
    tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$source_copy" -xf -
fi

(cd "$source_copy" && dpkg-buildpackage -b -us -uc -jauto)
rm -rf "$source_copy"

deb=$(ls "$out"/velmora_*.deb)
# lintian as root says so on stderr; its findings go to stdout.
status=0
lintian --fail-on error --info "$deb" >"$out/lintian.txt" 2>"$out/lintian.stderr" || status=$?
cat "$out/lintian.txt"
if [ "$status" -ne 0 ]; then
    cat "$out/lintian.stderr" >&2
    echo "lintian reports errors on $deb" >&2
    exit 1
fi
echo "$deb"
