#!/usr/bin/env bash
# The Windows build: cross-built with mingw-w64, its tests run by ctest under Wine, then the
# Windows binary against a live `node --inspect` on loopback, started from this side.
set -euo pipefail
cd "$(dirname "$0")/.."
script_name=windows
source scripts/lib.sh

# The WebView2 SDK comes from NuGet through the dotnet CLI, which setup.sh does not install and
# Debian 12 does not carry (the README says where to get it).
if ! command -v dotnet >/dev/null 2>&1; then
  echo "== windows: skipped: no dotnet CLI to fetch the WebView2 SDK with (the README's quick start says where to get it)"
  exit 0
fi

echo "== windows: configure and build (the preset builds its own host bundle tool first)"
windows_setup
cmake --build --preset windows -j "$jobs"
exe=build/windows/inspector/src/main/brimly_inspector.exe

# One X server for every Wine window of the session, started before the Wine server.
start_display
wine_session_start
# Under Xvfb there is no window manager: windows Wine lets one manage wait two seconds for it at
# every show and hide. Unmanaged, they appear and go at once.
"$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f </dev/null >/dev/null 2>&1

echo "== windows: tests under Wine"
ctest --preset windows -j "$jobs" --timeout 120

echo "== windows: --print-url against a live node"
start_node print

# The em dash and the accent must survive.
template="http://localhost:8000/—/café.html?ws={ws}"
# $(...) drops trailing line feeds, so a marker keeps them (and any carriage return) visible.
out=$(env -u BRIMLY_INSPECTOR_FRONTEND "$wine" "$exe" "$address" --print-url; echo "status $?")
expect_same "default run" "$(expected_lines)" "$out"
out=$(BRIMLY_INSPECTOR_FRONTEND="$template" "$wine" "$exe" --print-url "$address"; echo "status $?")
expect_same "template run" "$(expected_lines "$template")" "$out"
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
  *) fail "window stage differs: $err" ;;
esac
# Without WebView2Loader.dll beside it the program still starts; the report names the file.
bare=$work/bare
mkdir "$bare"
cp "$exe" "$bare/"
err=$({ "$wine" "$bare/brimly_inspector.exe" "$address" 2>&1 >/dev/null </dev/null; echo "status $?"; } |
  grep -v '^X connection to ')
case "$err" in
  "${webview_report}"*"cannot load "*"\\WebView2Loader.dll"*"(os error 126)
status 1") ;;
  *) fail "run without the loader differs: $err" ;;
esac

# --print-url --follow waits for an inspector that starts after it, however late.
late_port=$(node -e 'const s = require("net").createServer().listen(0, "127.0.0.1", () => { console.log(s.address().port); s.close(); })')
(sleep 2; exec node --inspect=127.0.0.1:"$late_port" -e 'setTimeout(() => {}, 30000)' 2>"$work/node.late.err") &
pids+=($!)
out=$(env -u BRIMLY_INSPECTOR_FRONTEND "$wine" "$exe" --print-url --follow "127.0.0.1:$late_port"; echo "status $?")
ws_target=$(grep -o 'ws://127\.0\.0\.1:[0-9]*/[0-9a-f-]*' "$work/node.late.err" | head -n 1 || true)
ws_target=${ws_target#ws://}
expect_same "follow run" "$(expected_lines)" "$out"
echo "== windows: all passed"
