#!/usr/bin/env bash
# --follow's two figures, headful under Xvfb with a bus of its own: the seconds from a restarted
# node's "Debugger listening" to its "Debugger attached." (median over several restarts on the
# same port, the first attach not counted), and the program's own processor use while it follows
# an attached target (its watch thread included, WebKit's processes not).
# Usage: bench/follow_restart.sh [brimly_inspector]
#   BRIMLY_BENCH_RESTARTS (default 7), BRIMLY_BENCH_IDLE_SECONDS (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/release/inspector/src/main/brimly_inspector}")
restarts=${BRIMLY_BENCH_RESTARTS:-7}
idle_seconds=${BRIMLY_BENCH_IDLE_SECONDS:-30}
bash scripts/setup.sh bc python3 x11-utils xdotool >/dev/null

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; sleep 0.5; rm -rf "$work"; }
trap cleanup EXIT

source bench/session.sh
start_session 1280x800x24

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
address=127.0.0.1:$port

# Each line of node's standard error with the time it arrived.
stamp() { while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done; }
line_time() {  # file, text: the arrival time of the first line holding text, once it is there
  for _ in $(seq 12000); do
    local t; t=$(grep -m1 -F "$2" "$1" 2>/dev/null | cut -d' ' -f1 || true)
    [ -n "$t" ] && { echo "$t"; return 0; }
    sleep 0.01
  done
  echo "never saw \"$2\" in $1" >&2; return 1
}
start_node() {  # sets node_pid and node_err
  node_err="$work/node.$1.err"
  node --inspect="$address" -e 'setInterval(() => {}, 1000)' 2> >(stamp >"$node_err") >/dev/null & node_pid=$!
  pids+=("$node_pid")
}
stop_node() { kill "$node_pid" 2>/dev/null || true; wait "$node_pid" 2>/dev/null || true; }

"$binary" --follow "$address" > >(stamp >"$work/out") 2>"$work/err" & inspector=$!
pids+=("$inspector")

start_node 0
line_time "$node_err" "Debugger attached." >/dev/null
for i in $(seq "$restarts"); do
  sleep 2
  stop_node
  sleep 1  # the address answers nothing for a moment, as between a crash and a rerun
  start_node "$i"
  t0=$(line_time "$node_err" "Debugger listening")
  t1=$(line_time "$node_err" "Debugger attached.")
  echo "$t1 - $t0" | bc -l >>"$work/times"
  # When the watch saw the new target: its ws target line, the (i+1)-th.
  seen=$(grep -F 'ws target' "$work/out" | sed -n "$((i + 1))p" | cut -d' ' -f1)
  echo "$seen - $t0" | bc -l >>"$work/seen"
done

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf 'restart to attached: median %.3f s over %d restarts (target < 1.0 s; runs: %s)\n' \
  "$(median <"$work/times")" "$restarts" "$(xargs printf '%.3f ' <"$work/times")"
printf '  of which to the watch seeing it: median %.3f s (runs: %s)\n' \
  "$(median <"$work/seen")" "$(xargs printf '%.3f ' <"$work/seen")"

# Following an attached target: the program's own process only, every thread of it (the window's
# share of WebKit's work included), focused and then with the focus elsewhere, as while the user
# edits the script: a focused frontend blinks its editor caret, an unfocused one draws nothing.
ticks() { awk '{ print $14 + $15 }' "/proc/$inspector/stat"; }
watch_ticks() {  # the watch thread's alone, found by its name
  local t
  for t in /proc/"$inspector"/task/*; do
    [ "$(cat "$t/comm")" = brimly-watch ] && awk '{ print $14 + $15 }' "$t/stat" && return 0
  done
  echo 0
}
hz=$(getconf CLK_TCK)
percent() { echo "($2 - $1) * 100 / ($hz * $idle_seconds)" | bc -l; }
own_cpu() {  # label
  local before after watch_before watch_after
  before=$(ticks); watch_before=$(watch_ticks); sleep "$idle_seconds"; after=$(ticks); watch_after=$(watch_ticks)
  printf 'own CPU while following, %s: %.3f %% of one core over %d s, the watch thread %.3f %% (target < 0.5 %%)\n' \
    "$1" "$(percent "$before" "$after")" "$idle_seconds" "$(percent "$watch_before" "$watch_after")"
}
sleep 10
own_cpu focused
# Without a window manager, unmapping and mapping again leaves the window without the focus.
for w in $(xdotool search --onlyvisible --pid "$inspector" 2>/dev/null || true); do
  xdotool windowunmap --sync "$w"; xdotool windowmap --sync "$w"
done
sleep 2
own_cpu unfocused
lines=$(wc -l <"$work/out")
echo "standard output: $lines lines for $((restarts + 1)) targets (3 + 2 per re-attach)"
stop_node
