#!/usr/bin/env bash
# --follow's first attach, with nothing at the address when the program starts: a fresh program
# each round, its window left to settle while it waits, then `node --inspect` on its port. The
# figure is the seconds from node's "Debugger listening" to its "Debugger attached." (median of
# BRIMLY_BENCH_ROUNDS, default 7), beside a restart's (bench/follow_relink.sh).
# Usage: bench/follow_first_attach.sh [brimly_inspector]
#   BRIMLY_BENCH_ROUNDS (default 7), BRIMLY_BENCH_SETTLE (seconds the window waits first, default 6)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
binary=$(program_path "${1:-}")
rounds=${BRIMLY_BENCH_ROUNDS:-7}
settle=${BRIMLY_BENCH_SETTLE:-6}
setup_tools bc python3
start_session 1280x800x24
echo "load before: $(load_line)"

for i in $(seq "$rounds"); do
  port=$(free_port)
  "$binary" --follow "127.0.0.1:$port" >/dev/null 2>"$work/program.$i.err" &
  program=$!
  pids+=("$program")
  sleep "$settle"
  node --inspect="127.0.0.1:$port" -e 'setInterval(() => {}, 1000)' 2> >(stamp >"$work/node.$i.err") >/dev/null </dev/null &
  node_pid=$!
  pids+=("$node_pid")
  t0=$(line_time "$work/node.$i.err" "Debugger listening")
  t1=$(line_time "$work/node.$i.err" "Debugger attached.")
  echo "$t1 - $t0" | bc -l >>"$work/times"
  tree_kill "$program"
  kill "$program" "$node_pid" 2>/dev/null || true
  wait "$program" "$node_pid" 2>/dev/null || true
done

echo "first target under --follow, node's listening line to \"Debugger attached.\", median of $rounds (aim <= 0.3 s):"
printf '  median %.3f s  (runs: %s)\n' "$(median <"$work/times")" "$(xargs printf '%.3f ' <"$work/times")"
echo "  load: $(load_line)"
