#!/usr/bin/env bash
# Sets up and builds brimly_inspector, starts a small Node.js script under --inspect and attaches
# to it: with a window when a display is there, otherwise with --print-url, whose three lines
# are then all the demo prints after the build.
set -euo pipefail
cd "$(dirname "$0")/.."
script_name=demo
source scripts/lib.sh
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target brimly_inspector

# On a port the system picks, which node then names: never 9229, where another program's
# inspector may already listen and would be the one attached. Should node not start, its own
# message is shown.
start_node demo 127.0.0.1:0 -e 'let n = 0; setInterval(() => { n += 1; globalThis.ticks = n; }, 1000);'

flags=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then flags+=(--print-url); fi
build/release/inspector/src/main/brimly_inspector "$address" "${flags[@]}"
