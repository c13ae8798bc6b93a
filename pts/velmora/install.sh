#!/bin/sh
# Builds velmora and velmora-check from the source archive (Release, no tests or benchmarks)
# in PTS's install folder, and writes the wrapper "velmora" that PTS runs. With
# VELMORA_PREBUILT_DIR set, copies velmora and velmora-check from there instead of building
# (how the profile's own tests use it). A failed build is reported through
# ~/install-exit-status, and nothing of an earlier install (wrapper or programs) is left to run.
rm -rf velmora velmora-source velmora-build velmora-report.json
rm -f ~/install-exit-status

build() {
    if [ -n "${VELMORA_PREBUILT_DIR:-}" ]; then
        mkdir velmora-build &&
            cp "$VELMORA_PREBUILT_DIR/velmora" "$VELMORA_PREBUILT_DIR/velmora-check" velmora-build/
    else
        mkdir velmora-source &&
            tar -xzf velmora-source.tar.gz -C velmora-source --strip-components=1 &&
            cmake -S velmora-source -B velmora-build -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF \
                -DVELMORA_BUILD_BENCHMARKS=OFF &&
            cmake --build velmora-build --target velmora velmora-check -j "${NUM_CPU_CORES:-2}"
    fi
}

if ! build || [ ! -x velmora-build/velmora ] || [ ! -x velmora-build/velmora-check ]; then
    echo "velmora: the build failed; see the lines above" >&2
    echo 1 > ~/install-exit-status
    exit 1
fi

cat > velmora <<'WRAPPER'
#!/bin/sh
# Runs velmora beside velmora-check on $DISPLAY. The log gets velmora's start-up line (build
# and presentation path) and result line, the checker's verdict and frame times, a PASS or
# FAIL line, and the 99th-percentile frame time on a line of its own. A count is a result only
# with a valid picture and a count that the presents the X server saw confirm: anything else
# (INVALID, not validated, count not confirmed: velmora-check's exit status 3) fails the run.
# ~/pts-footnote, which PTS attaches to the run's result, gets one line (PTS drops a footnote of
# several): the start-up line, the program's SHA-256 as velmora-check recorded it, and the
# verdict line.
here=$(cd "$(dirname "$0")" && pwd)
report="$here/velmora-report.json"
rm -f "$report"
"$here/velmora-build/velmora-check" --report "$report" --run "$here/velmora-build/velmora" > "$LOG_FILE" 2>&1
status=$?
startup=$(grep -m 1 '^velmora: ' "$LOG_FILE")
verdict=$(grep -E '^(picture|count) ' "$LOG_FILE" | tail -n 1)
sha256=$(sed -n 's/.*"program": {"file": "[^"]*", "sha256": "\([0-9a-f]*\)".*/\1/p' "$report" 2>/dev/null)
printf '%s; program sha256 %s; %s\n' "${startup:-no start-up line}" "${sha256:-not recorded}" \
    "${verdict:-no verdict}" > ~/pts-footnote
if [ "$status" -ne 0 ]; then
    echo "velmora picture: FAIL (velmora-check exit status $status)" >> "$LOG_FILE"
elif [ "${verdict#*; count confirmed: }" = "$verdict" ]; then
    echo "velmora picture: FAIL (the count is not confirmed)" >> "$LOG_FILE"
    status=3
else
    echo "velmora picture: PASS" >> "$LOG_FILE"
fi
p99_ms=$(sed -n 's/^frame times: median [0-9.]* ms, 99th percentile \([0-9.]*\) ms,.*/\1/p' "$LOG_FILE" | head -n 1)
if [ -n "$p99_ms" ]; then
    echo "velmora 99th percentile frame time: $p99_ms ms" >> "$LOG_FILE"
fi
echo "$status" > ~/test-exit-status
WRAPPER
if chmod +x velmora; then
    echo 0 > ~/install-exit-status
else
    echo 1 > ~/install-exit-status
    exit 1
fi
