#!/usr/bin/env bash
# Takes docs/waiting-window.png: the --follow --direct window on its waiting page, before anything answers
# at its address, under Xvfb with a screen of exactly the window's size.
# Usage: bench/waiting_screenshot.sh [path/to/brimly_inspector]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
binary=$(program_path "${1:-}" dev)
setup_tools imagemagick x11-utils
start_session 800x600x24

"$binary" --follow --direct 127.0.0.1:9229 >/dev/null & pids+=($!)
sleep "${BRIMLY_SCREENSHOT_SETTLE:-12}"
mkdir -p docs
import -display "$display" -window root docs/waiting-window.png
echo "wrote docs/waiting-window.png"
