#!/usr/bin/env bash
# Runs a command on the current X display, or, on a machine without a usable one, inside a
# private Xvfb with openbox that is stopped when the command ends. The command sees DISPLAY
# and VELMORA_WITH_DISPLAY ("current" or "private"); a note on stderr says which it got.
# Usage: with_display.sh COMMAND [ARGUMENT...]; the exit status is the command's.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGUMENT...]" >&2; exit 2; }

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    VELMORA_WITH_DISPLAY=current "$@"
    exit
fi

# The server script lies beside this one, in the source tree and installed.
x_server=$here/x_server.sh
state=$(mktemp -d)
trap 'bash "$x_server" stop "$state"; rm -rf "$state"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
bash "$x_server" start "$state"
DISPLAY=$(cat "$state/display")
export DISPLAY
echo "no usable display: running inside a private Xvfb with openbox on $DISPLAY (software presentation)" >&2
status=0
VELMORA_WITH_DISPLAY=private "$@" || status=$?
exit "$status"
