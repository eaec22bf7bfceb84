#!/usr/bin/env bash
# Takes docs/inspector-window.png: the inspector window attached to a node script, paused at a
# breakpoint set as a user sets it (Ctrl+P, the script's name, Enter, a click on a line number),
# under Xvfb with a screen of exactly the window's size. Needs xdotool and ImageMagick's import.
# Usage: bench/window_screenshot.sh [path/to/brimly_inspector]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
binary=$(program_path "${1:-}" dev)
setup_tools xdotool imagemagick x11-utils
start_session 800x600x24

cat >"$work/orders.js" <<'JS'
// A small script to look at while it is paused.
const orders = [{ id: 1, total: 12.5 }, { id: 2, total: 30 }];
function invoiceTotal(list) {
  let sum = 0;
  for (const order of list) sum += order.total;
  return sum;
}
setInterval(() => console.log('total', invoiceTotal(orders)), 1000);
JS
start_node screenshot 127.0.0.1:0 "$work/orders.js"

"$binary" "$address" >/dev/null & pids+=($!)
line_time "$node_err" "Debugger attached" >/dev/null
sleep 3
# The window is the whole screen; at 800 x 600 the Sources editor's line N has its number at
# x 258, y 64 + 13 (N - 1) (measured on a screenshot; window_debugging_test finds them itself).
xdotool search --name 'script inspector' windowfocus --sync
xdotool key ctrl+p sleep 1 type orders.js
xdotool sleep 1 key Return sleep 2
xdotool mousemove 258 $((64 + 13 * 4)) sleep 0.3 click 1
sleep "${BRIMLY_SCREENSHOT_SETTLE:-3}"  # paused: scope and call stack fill in
mkdir -p docs
import -display "$display" -window root docs/inspector-window.png
echo "wrote docs/inspector-window.png"
