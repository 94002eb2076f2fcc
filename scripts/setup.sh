#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, on a fresh
# Debian 12 machine. Idempotent; prints nothing when everything is present.
set -euo pipefail

packages=(
    # toolchain and build
    g++ cmake ninja-build pkg-config git
    # dependencies of the engine and the plug-in
    juce-modules-source libkissfft-dev
    # tests
    libgtest-dev xvfb xauth
    # sanitizers and fuzzing with clang
    clang libclang-rt-14-dev llvm
    # artwork generator and DLL checks (Debian's own Python)
    python3 python3-pil python3-pefile fonts-dejavu-core
    # benchmark peers
    librubberband-dev libsoundtouch-dev
    # Windows cross build and Wine
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
    dpkg-dev wine wine64
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
