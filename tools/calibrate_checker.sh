#!/usr/bin/env bash
# Runs builds beside velmora-check on one desktop, with or without a busy loop on every core,
# and prints each run's exit status and verdict: what the checker's work floor and its tie to
# the presents are calibrated on. A developer's script; the checker's tests do not need it.
# Usage: tools/calibrate_checker.sh [--busy] [--desktop xvfb|xcompmgr|xwayland] [--runs N] PROGRAM...
#   PROGRAM: a Linux build, or a Windows build (*.exe), which runs under wine with
#   --rand msvcrt --foreign-sinf. xcompmgr and xwayland need: apt-get install xcompmgr weston xwayland
set -euo pipefail
cd "$(dirname "$0")/.."
busy=0
desktop=xvfb
runs=1
while [ $# -gt 0 ]; do
    case "$1" in
    --busy) busy=1; shift ;;
    --desktop) desktop=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || { sed -n 5,7p "$0" >&2; exit 2; }
checker=$PWD/build/gcc/velmora-check
[ -x "$checker" ] || { echo "build the checker first: cmake --build --preset gcc --target velmora-check" >&2; exit 2; }

scratch=$(mktemp -d)
helpers=()
cleanup() {
    for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ "$desktop" = xwayland ] || bash compare/x_server.sh stop "$scratch/x" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT

case "$desktop" in
xvfb | xcompmgr)
    bash compare/x_server.sh start "$scratch/x"
    export DISPLAY
    DISPLAY=$(cat "$scratch/x/display")
    if [ "$desktop" = xcompmgr ]; then
        xcompmgr >/dev/null 2>&1 &
        helpers+=($!)
        sleep 1
    fi
    ;;
xwayland)
    # weston without a screen, starting Xwayland on the display it names in its log.
    export XDG_RUNTIME_DIR=$scratch/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    weston --backend=headless-backend.so --xwayland --socket=velmora-calibrate --width=1920 --height=1080 \
        --log="$scratch/weston.log" >"$scratch/weston.out" 2>&1 &
    helpers+=($!)
    for _ in $(seq 50); do
        grep -q "xserver listening on display" "$scratch/weston.log" 2>/dev/null && break
        sleep 0.1
    done
    export DISPLAY
    DISPLAY=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$scratch/weston.log" | head -1)
    [ -n "$DISPLAY" ] || { echo "weston started no Xwayland" >&2; exit 1; }
    ;;
*) echo "unknown desktop $desktop" >&2; exit 2 ;;
esac

if [ "$busy" -eq 1 ]; then
    for _ in $(seq "$(nproc)"); do
        sh -c 'while :; do :; done' &
        helpers+=($!)
    done
fi

export WINEPREFIX=${WINEPREFIX:-$scratch/wine} WINEDEBUG=-all
for program in "$@"; do
    for round in $(seq "$runs"); do
        command=("$checker" --run "$program")
        case "$program" in
        *.exe) command=("$checker" --rand msvcrt --foreign-sinf --run wine "$program") ;;
        esac
        status=0
        output=$("${command[@]}" 2>/dev/null) || status=$?
        verdict=$(grep -E '^(picture|count) ' <<<"$output" | tail -1 || true)
        printf '%s (%s%s, run %s): status %s: %s\n' "$program" "$desktop" \
            "$([ "$busy" -eq 1 ] && echo ", busy cores" || true)" "$round" "$status" "$verdict"
    done
done
