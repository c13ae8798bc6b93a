#!/usr/bin/env bash
# Installs what is missing, builds the Release build and runs the benchmark once, with
# velmora-check beside it: on the desktop's display when there is one, otherwise inside a
# private Xvfb. The last line is the result and the checker's verdict on its picture and its
# count; the exit status is 0 only for a valid picture whose count the presents the X server saw
# confirmed: a count not confirmed is no result (status 3, as velmora-check gives it).
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/texts.sh

bash tools/install_dependencies.sh run
# Only the benchmark and its checker: the tests and benchmarks need packages that the test
# command installs.
cmake --preset gcc -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build --preset gcc --target velmora velmora-check -j"$(nproc)"

# velmora's lines and the checker's frame times pass through; the result line waits for the
# verdict and is joined to it on the last line:
# "Plasma 10 seconds benchmark - 1079 (picture valid: ...)".
set +e
bash compare/with_display.sh build/gcc/velmora-check --run build/gcc/velmora | {
    result=""
    verdict=""
    while IFS= read -r line; do
        case "$line" in
        "$VELMORA_RESULT_PREFIX"*) result=$line ;;
        "picture "* | "count "*) verdict=$line ;;
        *) echo "$line" ;;
        esac
    done
    if [ -n "$verdict" ]; then echo "${result:-no result} (${verdict})"; fi
    # A checker that gives 0 for a count it did not confirm still makes no result of it.
    case "$verdict" in
    "picture valid: "*"; count confirmed: "*) ;;
    "picture valid: "*) exit 3 ;;
    esac
}
statuses=("${PIPESTATUS[@]}")
status=${statuses[0]}
[ "$status" -ne 0 ] || status=${statuses[1]}
exit "$status"
