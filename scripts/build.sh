#!/usr/bin/env bash
# Sets up a fresh machine and builds everything: engine, Linux plug-in, tests
# and benchmarks in build/, and the 64-bit Windows plug-in in build-windows/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release ${TARNELL_CMAKE_ARGS:-}
cmake --build build --parallel "$(nproc)"
scripts/build-windows.sh
