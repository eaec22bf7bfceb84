#!/usr/bin/env bash
# Sets up and builds brimly_inspector, starts a small Node.js script under --inspect and attaches
# to it: with a window when a display is there, otherwise with --print-url.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target brimly_inspector

log=$(mktemp)
node --inspect=127.0.0.1:9229 -e '
  let n = 0;
  setInterval(() => { n += 1; globalThis.ticks = n; }, 1000);
  console.log("demo script running; open Sources to set breakpoints");
' 2>"$log" &
node_pid=$!
trap 'kill $node_pid 2>/dev/null; rm -f "$log"' EXIT

flags=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: no display here, so only the addresses are printed"
  flags+=(--print-url)
fi
build/release/inspector/src/main/brimly_inspector 127.0.0.1:9229 "${flags[@]}"
