#!/usr/bin/env bash
# The Windows build: cross-built with mingw-w64, its tests run by ctest under Wine, then the
# Windows binary against a live `node --inspect` on loopback, started from this side.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh g++-mingw-w64-x86-64-posix wine64

jobs=$(nproc)
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
# Wine mangles non-ASCII arguments under the C locale.
export LC_ALL=C.UTF-8
export WINEDEBUG=-all
export WINEPREFIX="$PWD/build/wine-prefix"
# No .NET or HTML engine in the prefix: the tests need neither, and Wine would offer to fetch them.
export WINEDLLOVERRIDES="mscoree,mshtml="

# The bundle generator runs on this machine: the host build's tool, which the windows preset names.
echo "== windows: host bundle tool"
[ -f build/dev/build.ninja ] || cmake --preset dev
cmake --build --preset dev -j "$jobs" --target brimly_bundle_tool

echo "== windows: configure and build"
cmake --preset windows
cmake --build --preset windows -j "$jobs"
exe=build/windows/inspector/src/main/brimly_inspector.exe

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== windows: creating the Wine prefix (once)"
  "$wine" wineboot --init >/dev/null 2>&1 || true
  "$wineserver" -w
fi

node_pid=""
node_log=""
xvfb_pid=""
display_file=$(mktemp)
cleanup() {
  if [ -n "$node_pid" ]; then kill "$node_pid" 2>/dev/null || true; fi
  if [ -n "$node_log" ]; then rm -f "$node_log"; fi
  # Without this Wine's background services hold the prefix (and ctest's pipes) for minutes.
  "$wineserver" -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -f "$display_file"
}
trap cleanup EXIT
# One X server for every Wine window of the session, started before the Wine server: Wine's
# desktop process stays on the display it first found for as long as the server runs, so a run
# that brought an X server of its own would leave every later window without one.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
[ -s "$display_file" ] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$display_file")"
unset WAYLAND_DISPLAY
# One persistent server for all the runs: every start under Wine is then a fraction of a second.
"$wineserver" -p || true  # already running is fine
# The first program of a server session starts Wine's services, which inherit its streams and
# keep them open: let that happen here, not on a pipe that ctest is reading.
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
# Under Xvfb there is no window manager: windows Wine lets one manage wait two seconds for it at
# every show and hide. Unmanaged, they appear and go at once.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1

echo "== windows: tests under Wine"
ctest --preset windows -j "$jobs" --timeout 120

echo "== windows: --print-url against a live node"
if ! command -v node >/dev/null 2>&1; then
  echo "node is not installed" >&2
  exit 1
fi
node_log=$(mktemp)
node --inspect=127.0.0.1:0 -e 'setInterval(() => {}, 1000)' 2>"$node_log" &
node_pid=$!
ws_url=""
for _ in $(seq 100); do
  ws_url=$(grep -o 'ws://127\.0\.0\.1:[0-9]*/[0-9a-f-]*' "$node_log" | head -n 1 || true)
  [ -n "$ws_url" ] && break
  sleep 0.1
done
if [ -z "$ws_url" ]; then
  echo "node did not start its inspector" >&2
  exit 1
fi
ws_target=${ws_url#ws://}
address=${ws_target%%/*}

# Expected lines, and what the two binaries print; the em dash and the accent must survive.
template="http://localhost:8000/—/café.html?ws={ws}"
check() {
  local what=$1 expected=$2 actual=$3
  if [ "$actual" != "$expected" ]; then
    echo "windows: $what differs" >&2
    diff <(printf '%s' "$expected") <(printf '%s' "$actual") >&2 || true
    exit 1
  fi
}
expected_default="brimly_inspector: ws target  = $ws_target
brimly_inspector: devtools   = http://devtools.localhost/js_app.html?ws=$ws_target&experiments=true&v8only=true
brimly_inspector: (frontend is embedded; override with BRIMLY_INSPECTOR_FRONTEND)
"
expected_template="brimly_inspector: ws target  = $ws_target
brimly_inspector: devtools   = ${template//\{ws\}/$ws_target}
brimly_inspector: (frontend is embedded; override with BRIMLY_INSPECTOR_FRONTEND)
"
# $(...) drops trailing line feeds, so a marker keeps them (and any carriage return) visible.
out=$(env -u BRIMLY_INSPECTOR_FRONTEND "$wine" "$exe" "$address" --print-url; echo "status $?")
check "default run" "${expected_default}status 0" "$out"
out=$(BRIMLY_INSPECTOR_FRONTEND="$template" "$wine" "$exe" --print-url "$address"; echo "status $?")
check "template run" "${expected_template}status 0" "$out"
# The window stage: Wine has no WebView2 runtime, so the loader reports none (0x80070002) after the
# window has shown; the window goes, the report follows, status 1. In a display of its own.
webview_report="Error: failed to create webview (is the WebView2 runtime installed?)

Caused by:
    "
# Wine's desktop process, which shares the stream, says so when the X server goes: not ours.
err=$({ "$wine" "$exe" "$address" 2>&1 >/dev/null </dev/null; echo "status $?"; } |
  grep -v '^X connection to ')
case "$err" in
  "${webview_report}"*"(HRESULT 0x80070002)
status 1") ;;
  *) echo "windows: window stage differs:" >&2; printf '%s\n' "$err" >&2; exit 1 ;;
esac
# Without WebView2Loader.dll beside it the program still starts; the report names the file.
bare=$(mktemp -d)
cp "$exe" "$bare/"
err=$({ "$wine" "$bare/brimly_inspector.exe" "$address" 2>&1 >/dev/null </dev/null; echo "status $?"; } |
  grep -v '^X connection to ')
rm -rf "$bare"
case "$err" in
  "${webview_report}"*"cannot load "*"\\WebView2Loader.dll"*"(os error 126)
status 1") ;;
  *) echo "windows: run without the loader differs:" >&2; printf '%s\n' "$err" >&2; exit 1 ;;
esac

# --print-url --follow waits for an inspector that starts after it, however late.
late_port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
late_log=$(mktemp)
(sleep 2; exec node --inspect=127.0.0.1:"$late_port" -e 'setTimeout(() => {}, 30000)' 2>"$late_log") &
late_pid=$!
out=$(env -u BRIMLY_INSPECTOR_FRONTEND "$wine" "$exe" --print-url --follow "127.0.0.1:$late_port"; echo "status $?")
late_target=$(grep -o 'ws://127\.0\.0\.1:[0-9]*/[0-9a-f-]*' "$late_log" | head -n 1 || true)
late_target=${late_target#ws://}
kill "$late_pid" 2>/dev/null || true
rm -f "$late_log"
check "follow run" "brimly_inspector: ws target  = $late_target
brimly_inspector: devtools   = http://devtools.localhost/js_app.html?ws=$late_target&experiments=true&v8only=true
brimly_inspector: (frontend is embedded; override with BRIMLY_INSPECTOR_FRONTEND)
status 0" "$out"

# Figures: the executable's size and one --print-url run each, Windows under Wine and Linux.
size=$(stat -c %s "$exe")
# The median of five runs, in milliseconds.
time_run() {
  local runs=() start end
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    runs+=($(( (end - start) / 1000000 )))
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 3p
}
loader=$(dirname "$exe")/WebView2Loader.dll
echo "[ figure ] brimly_inspector.exe: $size bytes ($(( size / 1024 )) KiB), statically linked"
echo "[ figure ] WebView2Loader.dll beside it: $(stat -c %s "$loader") bytes"
echo "[ figure ] --print-url against node, Windows binary under Wine (server running): $(time_run "$wine" "$exe" "$address" --print-url) ms (median of 5)"
# The window path to its report: the window shows, the loader finds no runtime, the window goes.
echo "[ figure ] whole run without --print-url to its failure report, under Wine and Xvfb (server running): $(bash -c "$(declare -f time_run); time_run $wine $exe $address 2>/dev/null </dev/null") ms (median of 5)"
linux_exe=build/dev/inspector/src/main/brimly_inspector
if [ -x "$linux_exe" ]; then
  echo "[ figure ] --print-url against node, Linux binary: $(time_run "$linux_exe" "$address" --print-url) ms (median of 5)"
fi
echo "== windows: all passed"
