#!/usr/bin/env bash
# The 64-bit ARM job: cross-builds the aarch64 builds with gcc and with clang against a private
# arm64 sysroot (dpkg's architectures stay as they are), runs each under qemu-user beside the
# native velmora-check in a private Xvfb with openbox, runs the cross-built unit tests under
# qemu-user, and shows that an ARM -ffast-math build is caught. Usage: tools/test_aarch64.sh
set -euo pipefail
cd "$(dirname "$0")/.."
started=$SECONDS

bash tools/install_dependencies.sh aarch64
bash tools/aarch64_sysroot.sh
sysroot=$PWD/build/aarch64-sysroot
emulator=(qemu-aarch64 -L "$sysroot")
jobs=$(nproc)

# The checker runs natively: it comes from the main test command's gcc build.
[ -f build/gcc/CMakeCache.txt ] || cmake --preset gcc >/dev/null
cmake --build --preset gcc --target velmora-check -j"$jobs" >/dev/null
checker=$PWD/build/gcc/velmora-check

compilers=(gcc clang)
status=0
fail() {
    echo "FAILED: $*"
    status=1
}

# Everything builds for aarch64 with -Werror, and only the two builds without AVX exist there.
for compiler in "${compilers[@]}"; do
    echo "== aarch64-$compiler: building"
    # Quiet unless it fails: GoogleTest's own sources warn (gcc 12's false -Wrestrict).
    log=build/aarch64-$compiler.log
    if ! { cmake --preset "aarch64-$compiler" && cmake --build --preset "aarch64-$compiler" -j"$jobs"; } >"$log" 2>&1; then
        tail -n 40 "$log"
        echo "FAILED: aarch64-$compiler does not build (whole output in $log)"
        exit 1
    fi
    for program in velmora velmora-single; do
        [ -x "build/aarch64-$compiler/$program" ] || fail "aarch64-$compiler: no $program"
    done
    for program in velmora-avx velmora-single-avx; do
        [ ! -e "build/aarch64-$compiler/$program" ] || fail "aarch64-$compiler: $program exists"
    done
    ! ctest --test-dir "build/aarch64-$compiler" -N -R '^avx_check$' | grep -q avx_check ||
        fail "aarch64-$compiler: the AVX check test is defined"
done

state=$(mktemp -d "${TMPDIR:-/tmp}/velmora-aarch64.XXXXXX")
cleanup() {
    bash compare/x_server.sh stop "$state/x" || true
    rm -rf "$state"
}
trap cleanup EXIT
bash compare/x_server.sh start "$state/x"
display=$(cat "$state/x/display")

# run_checked NAME EXPECTED_STATUS EXPECTED_TEXT...: one run of build/NAME under qemu-user beside
# the checker; its output must hold every expected text.
run_checked() {
    local name=$1 expected=$2
    shift 2
    local output rc=0
    output=$(DISPLAY=$display "$checker" --run "${emulator[@]}" "build/$name" 2>&1) || rc=$?
    echo "$output" | sed "s|^|  $name: |"
    [ "$rc" -eq "$expected" ] || fail "$name: velmora-check status $rc, expected $expected"
    local text
    for text in "$@"; do
        grep -qF -- "$text" <<<"$output" || fail "$name: no \"$text\" in its output"
    done
}

for compiler in "${compilers[@]}"; do
    echo "== aarch64-$compiler: runs beside velmora-check"
    run_checked "aarch64-$compiler/velmora" 0 "velmora: double precision, aarch64 NEON, $compiler " \
        "through shared memory" "picture valid: " "pixels each, exact"
    run_checked "aarch64-$compiler/velmora-single" 0 "velmora: single precision, aarch64 NEON, $compiler " \
        "through shared memory" "picture valid: " "pixels each, exact in single precision"
done
# -ffast-math divides by reciprocals, which moves a few sines: the checker must say so. For two
# of the 336 period pairs (A=32 with B=8 or 16) its frame happens to come out exact, so a run
# whose checked frames all had those periods could read valid; another run reads others.
for compiler in "${compilers[@]}"; do
    echo "== aarch64-$compiler: a -ffast-math build"
    caught=0
    for _ in 1 2 3; do
        rc=0
        output=$(DISPLAY=$display "$checker" --run "${emulator[@]}" "build/aarch64-$compiler/tests/velmora-fast-math" 2>&1) ||
            rc=$?
        echo "$output" | sed "s|^|  aarch64-$compiler/tests/velmora-fast-math: |"
        if [ "$rc" -eq 1 ] && grep -qF "picture INVALID: " <<<"$output"; then
            caught=1
            break
        fi
        grep -qF "picture valid: " <<<"$output" || break
    done
    [ "$caught" -eq 1 ] || fail "aarch64-$compiler -ffast-math build not read as INVALID"
done

# Under emulation a whole frame takes about 30 times as long, so the test over all 336 period
# pairs of the single-precision frame (over four minutes) is left to the native runs.
for compiler in "${compilers[@]}"; do
    echo "== aarch64-$compiler: unit tests under qemu-user"
    "${emulator[@]}" "build/aarch64-$compiler/tests/core_tests" --gtest_brief=1 \
        --gtest_filter=-SingleFrame.EveryPixelOfEveryPeriodPairFollowsTheSinglePrecisionModel ||
        fail "aarch64-$compiler core_tests"
    "${emulator[@]}" "build/aarch64-$compiler/tests/check_model_tests" --gtest_brief=1 ||
        fail "aarch64-$compiler check_model_tests"
done

echo "aarch64 job: $([ "$status" -eq 0 ] && echo passed || echo FAILED) in $(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s"
exit $status
