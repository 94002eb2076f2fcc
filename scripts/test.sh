#!/usr/bin/env bash
# Builds and runs every test: the Linux build with warnings as errors and its
# tests, the Windows library's checks under Wine, then every Linux test again
# under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

TARNELL_CMAKE_ARGS="-DTARNELL_WERROR=ON" scripts/build.sh
ctest --test-dir build --output-on-failure --parallel "$(nproc)"

scripts/test-windows.sh

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARNELL_SANITIZE=ON -DTARNELL_BUILD_BENCH=OFF -DTARNELL_WERROR=ON
cmake --build build-sanitize --parallel "$(nproc)"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-sanitize --output-on-failure --parallel "$(nproc)"
