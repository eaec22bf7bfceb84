#!/usr/bin/env bash
# Under --follow, seconds from a finished script's "Waiting for the debugger to disconnect..." to
# its node's exit (median over several runs on the same port, one window throughout), headful
# under Xvfb with a bus of its own. Each run is `node --inspect-wait` of a script that ends at
# once, so every run is attached before it finishes.
# Usage: bench/follow_let_go.sh [brimly_inspector]
#   BRIMLY_BENCH_RUNS (default 7); BRIMLY_BENCH_SCREENSHOT=file.png also takes a screenshot of
#   the window after the last run has gone.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
binary=$(program_path "${1:-}")
runs=${BRIMLY_BENCH_RUNS:-7}
setup_tools bc python3 x11-utils imagemagick
start_session 1280x800x24

port=$(free_port)
address=127.0.0.1:$port
cat >"$work/finish.js" <<'JS'
console.log('finished');
JS

"$binary" --follow "$address" >"$work/out" 2>"$work/err" & pids+=($!)

for i in $(seq "$runs"); do
  err="$work/node.$i.err"
  node --inspect-wait="$address" "$work/finish.js" 2> >(stamp >"$err") >/dev/null & node_pid=$!
  pids+=("$node_pid")
  t0=$(line_time "$err" "Waiting for the debugger to disconnect")
  # Polled rather than waited for, so that a node that never exits ends the script with a message.
  for _ in $(seq 3000); do kill -0 "$node_pid" 2>/dev/null || break; sleep 0.01; done
  kill -0 "$node_pid" 2>/dev/null && { echo "run $i: node still waits for its debugger after 30 s" >&2; exit 1; }
  t1=$EPOCHREALTIME
  echo "$t1 - $t0" | bc -l >>"$work/times"
done

printf 'finished script to exit: median %.3f s over %d runs (runs: %s)\n' \
  "$(median <"$work/times")" "$runs" "$(xargs printf '%.3f ' <"$work/times")"

if [ -n "${BRIMLY_BENCH_SCREENSHOT:-}" ]; then
  sleep 2
  import -display "$display" -window root "$BRIMLY_BENCH_SCREENSHOT"
  echo "wrote $BRIMLY_BENCH_SCREENSHOT"
fi
