#!/usr/bin/env bash
# Builds every build with both compilers: build/gcc/ and build/clang/ each hold velmora,
# velmora-single, and on x86-64 velmora-avx and velmora-single-avx (and the tests and
# benchmarks). Usage: tools/build_all.sh [PRESET...]   (default: gcc clang; also: sanitize,
# debug, windows-gcc, windows-clang, aarch64-gcc and aarch64-clang after tools/aarch64_sysroot.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(gcc clang)
for preset in "${presets[@]}"; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j"$(nproc)"
done
