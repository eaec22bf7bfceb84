#!/usr/bin/env bash
# The Windows build's figures: the executable's and the loader's size, and the median of five
# --print-url runs against a live node, Windows under Wine (server running) beside the Linux
# build, and of five whole runs without --print-url to the failure report (Wine has no WebView2
# runtime) under Xvfb. Builds what it measures; the Linux line needs the dev build.
set -euo pipefail
cd "$(dirname "$0")/.."
script_name=windows_figures
source scripts/lib.sh

windows_setup >/dev/null
cmake --build --preset windows -j "$jobs" --target brimly_inspector >/dev/null
exe=build/windows/inspector/src/main/brimly_inspector.exe
start_display
wine_session_start
start_node figures

# The median of five runs, in milliseconds.
time_run() {
  local runs=() start end
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 </dev/null || true
    end=$(date +%s%N)
    runs+=($(( (end - start) / 1000000 )))
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 3p
}

size=$(stat -c %s "$exe")
loader=$(dirname "$exe")/WebView2Loader.dll
echo "[ figure ] brimly_inspector.exe: $size bytes ($(( size / 1024 )) KiB), statically linked"
echo "[ figure ] WebView2Loader.dll beside it: $(stat -c %s "$loader") bytes"
echo "[ figure ] --print-url against node, Windows binary under Wine (server running): $(time_run "$wine" "$exe" "$address" --print-url) ms (median of 5)"
# The window path to its report: the window shows, the loader finds no runtime, the window goes.
echo "[ figure ] whole run without --print-url to its failure report, under Wine and Xvfb (server running): $(time_run "$wine" "$exe" "$address") ms (median of 5)"
linux_exe=build/dev/inspector/src/main/brimly_inspector
if [ -x "$linux_exe" ]; then
  echo "[ figure ] --print-url against node, Linux binary: $(time_run "$linux_exe" "$address" --print-url) ms (median of 5)"
fi
