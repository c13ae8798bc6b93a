#!/usr/bin/env bash
# velmora in a session of its own, with a private HOME, TMPDIR and working folder, three
# times: a full run, a run killed with SIGKILL, and a run whose X server is killed. During
# each, the X server has attached a shared-memory segment that velmora made; after each, no process of that session is left, no shared-memory segment, nothing in those
# folders, and no new entry at the top of /tmp or /dev/shm. (Deeper in /tmp other programs
# on the machine keep working folders of their own, which would be false alarms.)
# Usage: leftovers_test.sh VELMORA X_SERVER_SCRIPT
set -u
velmora=$1
x_server=$2
source "$(dirname "$0")/../tools/texts.sh"
work=$(mktemp -d)
state=$(mktemp -d)
trap 'bash "$x_server" stop "$state"; rm -rf "$work" "$state"' EXIT
mkdir -p "$work/home" "$work/cwd" "$work/tmp"
bash "$x_server" start "$state" 24 none || exit 1
display=$(cat "$state/display")

snapshot() {
    find /tmp /dev/shm -mindepth 1 -maxdepth 1 2>/dev/null
    find "$work" -mindepth 1 2>/dev/null
}
passed=0
failed=0
check() {  # description, condition result (0 is good), detail
    if [ "$2" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $1: $3"; fi
}

# Starts velmora as the leader of a new session (whose id is its pid) in the private folders.
start_velmora() {
    cd "$work/cwd" || exit 1
    env -i PATH="$PATH" HOME="$work/home" TMPDIR="$work/tmp" DISPLAY="$display" setsid "$velmora" \
        >"$state/out" 2>"$state/err" &
    session=$!
    cd - >/dev/null || exit 1
}

# Waits up to 10 s for the start-up line, which comes once the surface exists.
wait_for_startup_line() {
    for _ in $(seq 100); do
        [ -s "$state/out" ] && return 0
        sleep 0.1
    done
    return 1
}

# Segments that velmora made and the X server attached, while it runs: without one, "no
# shared memory left" would prove nothing. (cpid and lpid of /proc/sysvipc/shm; the last to
# attach is the server once it has taken the segment.)
expect_segment_attached() {  # case name
    local server attached=""
    server=$(cat "$state/xvfb.pid")
    for _ in $(seq 50); do
        attached=$(awk -v pid="$session" -v server="$server" 'NR > 1 && $5 == pid && $6 == server { print $2 }' \
            /proc/sysvipc/shm)
        [ -n "$attached" ] && break
        sleep 0.1
    done
    [ -n "$attached" ]
    check "$1: the X server attached a segment of velmora's" $? "$(cat /proc/sysvipc/shm)"
}

# What one case left behind, against the snapshot taken before it.
expect_nothing_left() {  # case name
    sleep 0.5
    local left new
    left=$(ps -o pid=,comm= -s "$session" 2>/dev/null)
    [ -z "$left" ]
    check "$1: no process left in its session" $? "$left"
    # Segments that velmora created (other programs on the machine may hold their own).
    local segments
    segments=$(ipcs -m -p | awk -v pid="$session" 'NR > 3 && $3 == pid { print "shm", $1 }')
    [ -z "$segments" ]
    check "$1: no shared memory left" $? "$segments"
    new=$(comm -13 <(echo "$before" | sort) <(snapshot | sort))
    [ -z "$new" ]
    check "$1: no file left" $? "$new"
}

before=$(snapshot)
start_velmora
wait_for_startup_line
check "full run: start-up line" $? "$(cat "$state/err")"
expect_segment_attached "full run"
wait "$session"
status=$?
check "full run: exit status 0" "$status" "status $status, stderr: $(cat "$state/err")"
[ -n "$(velmora_result_count <"$state/out")" ]
check "full run: result line" $? "$(cat "$state/out")"
expect_nothing_left "full run"

start_velmora
wait_for_startup_line
check "killed run: start-up line" $? "$(cat "$state/err")"
expect_segment_attached "killed run"
sleep 1
kill -KILL "$session"
wait "$session"
expect_nothing_left "killed run"

start_velmora
wait_for_startup_line
check "X server killed: start-up line" $? "$(cat "$state/err")"
expect_segment_attached "X server killed"
sleep 1
kill -KILL "$(cat "$state/xvfb.pid")"
wait "$session"
status=$?
[ "$status" -eq 1 ]
check "X server killed: exit status 1" $? "status $status"
expect_nothing_left "X server killed"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
