#!/usr/bin/env bash
# Cross-builds the 64-bit Windows plug-in with MinGW-w64 into build-windows/:
#   build-windows/TARNELL.vst3                                           the DLL
#   build-windows/plugin/Tarnell_artefacts/Release/VST3/TARNELL.vst3/    the bundle
#   build-windows/probe/tarnell-probe.exe                                the Wine test host
# Static MinGW builds of libpng, libjpeg-turbo and KissFFT (from Debian's
# source packages) are cached in build-windows/deps and reused when present.
# Environment: TARNELL_WINDOWS_BUILD_DIR (default build-windows), TARNELL_JOBS (default 8).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

build_dir=${TARNELL_WINDOWS_BUILD_DIR:-build-windows}
mkdir -p "$build_dir"
build_dir=$(cd "$build_dir" && pwd)
jobs=${TARNELL_JOBS:-8}
toolchain=$root/cmake/MinGW.cmake
triplet=x86_64-w64-mingw32
sysroot=/usr/$triplet
juce_dir=/usr/lib/x86_64-linux-gnu/cmake/JUCE-7.0.5

deps=$build_dir/deps
prefix=$deps/prefix
# Bump when the recipe below changes, so a stale cache is rebuilt.
deps_recipe=1

ensure_deb_src()
{
    local list=/etc/apt/sources.list.d/debian-src.sources
    if [ ! -f "$list" ]; then
        cat > "$list" << 'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    fi
    if ! apt-cache showsrc libpng1.6 2> /dev/null | grep -q '^Package:'; then
        apt-get update -q
    fi
}

build_deps()
{
    ensure_deb_src
    rm -rf "$deps"
    mkdir -p "$deps/src" "$prefix/lib" "$prefix/include"
    (cd "$deps/src" && apt-get source -q libpng1.6/bookworm libjpeg-turbo/bookworm kissfft/bookworm)

    local cmake_common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
        -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_POSITION_INDEPENDENT_CODE=OFF)

    # zlib: Debian's static MinGW build, referenced in place.
    ln -sf "$sysroot/lib/libz.a" "$prefix/lib/libz.a"

    local png_src jpeg_src fft_src
    png_src=$(echo "$deps"/src/libpng1.6-*/)
    jpeg_src=$(echo "$deps"/src/libjpeg-turbo-*/)
    fft_src=$(echo "$deps"/src/kissfft-*/)

    cmake -S "$png_src" -B "$deps/build-png" "${cmake_common[@]}" \
        -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
        -DPNG_HARDWARE_OPTIMIZATIONS=ON -Dld-version-script=OFF \
        -DZLIB_LIBRARY="$sysroot/lib/libz.a" -DZLIB_INCLUDE_DIR="$sysroot/include" > "$deps/png.log"
    cmake --build "$deps/build-png" --parallel "$jobs" --target install >> "$deps/png.log"

    # The Windows jconfig.h skips its boolean typedef once rpcndr.h was read;
    # JUCE reads jpeglib.h inside a namespace, where that leaves boolean
    # undefined, so the typedef is made unconditional in the build copy.
    sed -i 's|^#ifndef __RPCNDR_H__.*$|#if 1|' "$jpeg_src/win/jconfig.h.in"
    cmake -S "$jpeg_src" -B "$deps/build-jpeg" "${cmake_common[@]}" \
        -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF > "$deps/jpeg.log"
    cmake --build "$deps/build-jpeg" --parallel "$jobs" --target install >> "$deps/jpeg.log"
    # JUCE defines JPEG_INTERNALS, which makes jpeglib.h include jpegint.h.
    cp "$jpeg_src/jpegint.h" "$prefix/include/"

    # KissFFT, single precision, without the -ffast-math of its own build
    # files: the engine depends on exact float rounding.
    mkdir -p "$prefix/include/kissfft"
    local obj=()
    for f in kiss_fft kiss_fftr; do
        $triplet-gcc-posix -O2 -Dkiss_fft_scalar=float -c "$fft_src/$f.c" -o "$deps/$f.o"
        obj+=("$deps/$f.o")
        cp "$fft_src/$f.h" "$prefix/include/kissfft/"
    done
    cp "$fft_src/kiss_fft_log.h" "$prefix/include/kissfft/"
    $triplet-ar rcs "$prefix/lib/libkissfft-float.a" "${obj[@]}"

    echo "$deps_recipe" > "$deps/complete"
}

if [ "$(cat "$deps/complete" 2> /dev/null)" != "$deps_recipe" ]; then
    echo "Building the Windows dependencies into $deps"
    build_deps
fi

cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DJUCE_DIR="$juce_dir" -DTARNELL_WINDOWS_DEPS="$prefix" \
    -DTARNELL_BUILD_TESTS=OFF -DTARNELL_BUILD_BENCH=OFF ${TARNELL_CMAKE_ARGS:-}
cmake --build "$build_dir" --parallel "$jobs"

cmake -S "$root/tests/windows" -B "$build_dir/probe" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release
cmake --build "$build_dir/probe" --parallel "$jobs"
