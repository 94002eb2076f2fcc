#!/usr/bin/env bash
# Sets up a fresh machine and builds everything into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release ${TARNELL_CMAKE_ARGS:-}
cmake --build build --parallel "$(nproc)"
