#!/usr/bin/env bash
# Installs what is missing, builds everything with gcc and with clang, the Windows builds with
# mingw-w64 gcc and clang, and the sanitizer build, and runs the whole test suite for gcc
# (the Windows builds under wine included) and for clang (with clang-tidy; without the fault
# suite, the Debian package and the checker's long tables of wrong builds and counts, whose X
# traffic, packaging and judgement do not depend on the compiler that built the tests),
# then the unit tests and the end-to-end runs built with AddressSanitizer and
# UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install_dependencies.sh test
# The gcc build's wine tests run the Windows cross builds' executables.
cmake --preset gcc -DVELMORA_WINDOWS_BUILD_DIRS="$PWD/build/windows-gcc;$PWD/build/windows-clang" >/dev/null
bash tools/build_all.sh gcc clang sanitize windows-gcc windows-clang
status=0
for preset in gcc clang sanitize; do
    echo "== tests, $preset"
    ctest --preset "$preset" || status=1
done
exit $status
