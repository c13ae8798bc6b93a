#!/usr/bin/env bash
# Installs the Phoronix Test Suite profile local/velmora and its source archive: the archive is
# made from this checkout's HEAD with git archive, its size and SHA256 go into downloads.xml,
# the profile into PTS's test-profiles/local/velmora/ and the archive into its download cache.
# The PTS folder is found as PTS finds it: PTS_USER_PATH_OVERRIDE, else
# /var/lib/phoronix-test-suite/ for root with a writable /var/lib, else ~/.phoronix-test-suite/.
# Usage: tools/install_pts_profile.sh [--where]   (--where: print that folder and stop)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

pts_user_folder() {
    if [ -n "${PTS_USER_PATH_OVERRIDE:-}" ]; then
        echo "${PTS_USER_PATH_OVERRIDE%/}/"
    elif [ "$(id -u)" -eq 0 ] && [ -w /var/lib ]; then
        echo /var/lib/phoronix-test-suite/
    else
        echo "$HOME/.phoronix-test-suite/"
    fi
}

folder=$(pts_user_folder)
if [ "${1:-}" = --where ]; then
    echo "$folder"
    exit 0
fi
[ $# -eq 0 ] || { echo "usage: $0 [--where]" >&2; exit 2; }
# The archive is this checkout's last commit: git and a checkout with a commit, before any work.
command -v git >/dev/null || { echo "tools/install_pts_profile.sh needs git (apt install git)" >&2; exit 2; }
git -C "$root" rev-parse -q --verify HEAD >/dev/null 2>&1 || {
    echo "tools/install_pts_profile.sh: $root is not a git checkout with a commit, which the source archive is made from" >&2
    exit 2
}

archive_name=velmora-source.tar.gz
profile="${folder}test-profiles/local/velmora"
cache="${folder}download-cache"
mkdir -p "$profile" "$cache"
git -C "$root" archive --format=tar.gz --prefix=velmora/ -o "$cache/$archive_name" HEAD
size=$(stat -c %s "$cache/$archive_name")
sha256=$(sha256sum "$cache/$archive_name" | cut -d' ' -f1)
commit=$(git -C "$root" rev-parse --short HEAD)

cp "$root/pts/velmora/results-definition.xml" "$root/pts/velmora/install.sh" "$profile/"
chmod +x "$profile/install.sh"
sed -e "s|<SHA256>[^<]*</SHA256>|<SHA256>$sha256</SHA256>|" -e "s|<FileSize>[^<]*</FileSize>|<FileSize>$size</FileSize>|" \
    "$root/pts/velmora/downloads.xml" >"$profile/downloads.xml"
sed -e "s|<AppVersion>[^<]*</AppVersion>|<AppVersion>$commit</AppVersion>|" \
    "$root/pts/velmora/test-definition.xml" >"$profile/test-definition.xml"
if [ -n "$(git -C "$root" status --porcelain)" ]; then
    echo "note: the archive holds the last commit ($commit); uncommitted changes are not in it"
fi
echo "installed local/velmora (source $commit, $size bytes) into $folder"
if command -v phoronix-test-suite >/dev/null; then
    echo "run it with: phoronix-test-suite benchmark local/velmora"
else
    echo "phoronix-test-suite is not installed (Debian 12 has no package of it): get it from https://www.phoronix-test-suite.com/, then run: phoronix-test-suite benchmark local/velmora"
fi
