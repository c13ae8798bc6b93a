#!/usr/bin/env bash
# Builds the eight Windows executables (four builds from mingw-w64 gcc and from clang) and
# writes velmora-windows-x86_64.zip: the executables, which need no DLLs, and how to run them.
# Usage: tools/package_windows.sh [OUTPUT.zip]
set -euo pipefail
cd "$(dirname "$0")/.."
output=$(realpath -m "${1:-velmora-windows-x86_64.zip}")

bash tools/install_dependencies.sh windows
programs=(velmora velmora-single velmora-avx velmora-single-avx)
for preset in windows-gcc windows-clang; do
    # Only the programs: the tests need GoogleTest's sources, which the test command installs.
    cmake --preset "$preset" -DVELMORA_BUILD_TESTS=OFF >/dev/null
    cmake --build --preset "$preset" --target "${programs[@]}" -j"$(nproc)"
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/velmora/gcc" "$stage/velmora/clang"
for program in "${programs[@]}"; do
    cp "build/windows-gcc/$program.exe" "$stage/velmora/gcc/"
    cp "build/windows-clang/$program.exe" "$stage/velmora/clang/"
done
cat >"$stage/velmora/README.txt" <<'TEXT'
velmora: the plasma 10 seconds benchmark for Windows (64-bit)

Run one of the executables (double-click, or from a command prompt). A window captioned
"Plasma 10 seconds benchmark" draws an animated plasma for ten seconds; then the caption
shows the number of frames, for example "Plasma 10 seconds benchmark - 1079", for two
seconds and the program ends. More frames is faster. Started from a command prompt
(velmora.exe | more) it also prints its build and the result as text.

  velmora.exe             double precision (the reference)
  velmora-single.exe      single precision
  velmora-avx.exe         double precision, needs a processor with AVX
  velmora-single-avx.exe  single precision, needs a processor with AVX

gcc\ holds the builds made with GCC, clang\ those made with clang. They need Direct3D 9
(part of Windows) and a 16-bit or 32-bit colour display. velmora-single-avx.exe is the one
build without the common-controls version 6 dependency in its manifest.
If something is missing, the program says which call failed and exits with status 1.
TEXT
rm -f "$output"
(cd "$stage" && zip -q -r "$output" velmora)
echo "wrote $output"
