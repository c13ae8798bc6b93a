#!/usr/bin/env bash
# Builds the eight Windows executables (four builds from mingw-w64 gcc and from clang) and two
# measuring programs, and writes velmora-windows-x86_64.zip: the executables, which need no
# DLLs, and how to run them.
# Usage: tools/package_windows.sh [OUTPUT.zip]
set -euo pipefail
cd "$(dirname "$0")/.."
output=$(realpath -m "${1:-velmora-windows-x86_64.zip}")
# OUTPUT is replaced: only a zip file, so that a mistyped argument never costs another file.
case "$output" in
*.zip) ;;
*) echo "tools/package_windows.sh: refusing $output: the output's name must end in .zip" >&2; exit 2 ;;
esac
if [ -e "$output" ] && { [ ! -f "$output" ] || [ "$(head -c 2 "$output")" != PK ]; }; then
    echo "tools/package_windows.sh: refusing $output: it exists and is not a zip file" >&2
    exit 2
fi

bash tools/install_dependencies.sh windows
programs=(velmora velmora-single velmora-avx velmora-single-avx)
measuring=(velmora-floor present_overhead)  # from the gcc build only, beside its builds
for preset in windows-gcc windows-clang; do
    # Only the programs: the tests need GoogleTest's sources, which the test command installs.
    cmake --preset "$preset" -DVELMORA_BUILD_TESTS=OFF >/dev/null
    targets=("${programs[@]}")
    [ "$preset" = windows-gcc ] && targets+=("${measuring[@]}")
    cmake --build --preset "$preset" --target "${targets[@]}" -j"$(nproc)"
done

stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/velmora/gcc" "$stage/velmora/clang"
for program in "${programs[@]}"; do
    cp "build/windows-gcc/$program.exe" "$stage/velmora/gcc/"
    cp "build/windows-clang/$program.exe" "$stage/velmora/clang/"
done
cp build/windows-gcc/velmora-floor.exe build/windows-gcc/bench/present_overhead.exe "$stage/velmora/gcc/"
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

What the presentation costs on this machine (from a command prompt, in gcc\):

  velmora-floor.exe       the same frames as velmora.exe into plain memory for ten seconds,
                          no window: "Compute floor 10 seconds - N" is the count velmora.exe
                          would reach if presenting cost nothing
  present_overhead.exe [SECONDS]   blocks of 20 frames through Direct3D 9 alternate with
                          blocks into plain memory for 60 seconds (or SECONDS): ms a frame of
                          each, their ratio and the cost of the present call
TEXT
rm -f "$output"
(cd "$stage" && zip -q -r "$output" velmora)
echo "wrote $output"
