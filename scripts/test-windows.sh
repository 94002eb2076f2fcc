#!/usr/bin/env bash
# Tests the Windows plug-in that scripts/build-windows.sh built: static checks
# of the DLL (exports, version and manifest resources, imports), then the probe
# host under Wine (identity, audio at 48 kHz, state, threads that process and
# end, unloading), then the editor in a window under Xvfb. The probe's output
# and the editor's screenshot go to the log directory.
# Environment: TARNELL_WINDOWS_BUILD_DIR (default build-windows),
# TARNELL_LOG_DIR (default <build dir>/logs).
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${TARNELL_WINDOWS_BUILD_DIR:-build-windows}
build_dir=$(cd "$build_dir" && pwd)
log_dir=${TARNELL_LOG_DIR:-$build_dir/logs}
mkdir -p "$log_dir"
log_dir=$(cd "$log_dir" && pwd)

dll=$build_dir/TARNELL.vst3
bundle=$build_dir/plugin/Tarnell_artefacts/Release/VST3/TARNELL.vst3
probe=$build_dir/probe/tarnell-probe.exe
status=0

echo "== The DLL and the bundle"
if cmp -s "$dll" "$bundle/Contents/x86_64-win/TARNELL.vst3"; then
    echo "PASS the bundle holds the same DLL"
else
    echo "FAIL the bundle does not hold $dll"
    status=1
fi
/usr/bin/python3 tests/windows/check_dll.py "$dll" || status=1

# A prefix of its own inside the build tree; Mono and Gecko are not needed.
export WINEPREFIX=$build_dir/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY

# Wine can end a process with status 0 after an unhandled fault, so a probe
# run counts only when it exits 0 and the last line of its output, Wine's own
# messages included, is the verdict the probe prints once every check passed.
probe_passed()
{
    local log=$1 code=$2
    if [ "$code" -eq 0 ] && [ "$(tail -n 1 "$log" | tr -d '\r')" = "all probe checks passed" ]; then
        return 0
    fi
    echo "FAIL the probe run (exit status $code) did not end with its verdict; log: $log"
    return 1
}

echo "== Under Wine: identity, audio, state, threads, unloading"
log=$log_dir/probe-audio.log
code=0
timeout -k 10 300 wine "$probe" "$dll" 2>&1 | tee "$log" || code=$?
probe_passed "$log" "$code" || status=1
# A wineserver left from a run without a display breaks the next one with it.
wineserver -w

echo "== Under Wine and Xvfb: the editor"
shot=$log_dir/tarnell-editor-windows
rm -f "$shot.bmp" "$shot.png"
# Wine's own processes end before the display does.
log=$log_dir/probe-editor.log
code=0
timeout -k 10 300 xvfb-run -a -s "-screen 0 1280x1024x24" \
    sh -c 'wine "$@"; status=$?; wineserver -w; exit $status' sh "$probe" "$dll" --editor "$shot.bmp" 2>&1 | tee "$log" || code=$?
probe_passed "$log" "$code" || status=1
if [ -f "$shot.bmp" ]; then
    /usr/bin/python3 -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).convert("RGB").save(sys.argv[2])' \
        "$shot.bmp" "$shot.png"
    rm "$shot.bmp"
    echo "Editor screenshot: $shot.png"
fi

if [ "$status" -eq 0 ]; then
    echo "All Windows checks passed"
else
    echo "Windows checks FAILED"
fi
exit "$status"
