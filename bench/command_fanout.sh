#!/usr/bin/env bash
# A command's fan-out: a parent that forks 20 short node children at once (child_process.fork of a
# script that lives 100 ms) and waits for them, run alone and through the program
# (`brimly_inspector -- node fanout.js`, its window headful under Xvfb with a bus of its own),
# interleaved. Through the program every child must be attached: node writes "Debugger attached."
# once per process, 21 in all, and each child is held until the page has it. The figure is the
# whole run's time, from the start to the parent's end (the program's line saying the command
# ended), median of BRIMLY_BENCH_RUNS (default 5), beside the run without the program.
# Usage: bench/command_fanout.sh [brimly_inspector]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
binary=$(program_path "${1:-}" dev)
runs=${BRIMLY_BENCH_RUNS:-5}
children=20
setup_tools x11-utils
echo "load before: $(load_line)"
start_session 1280x800x24

cat >"$work/child.js" <<'JS'
setTimeout(() => {}, 100);
JS
cat >"$work/fanout.js" <<JS
const { fork } = require('child_process');
let left = $children;
for (let i = 0; i < $children; i++) {
  fork(require('path').join(__dirname, 'child.js')).on('exit', () => { if (--left === 0) process.stderr.write('all ended\n'); });
}
JS

run_alone() {
  local start=$EPOCHREALTIME
  node "$work/fanout.js" 2>/dev/null
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f\n", b - a }'
}

# One run through the program: its seconds until it says the command ended, and how many
# processes node said were attached.
run_through() {
  local out=$work/through.out err=$work/through.err start program
  : >"$out"; : >"$err"
  start=$EPOCHREALTIME
  "$binary" -- node "$work/fanout.js" > >(stamp >"$out") 2>"$err" & program=$!
  pids+=("$program")
  local ended
  ended=$(line_time "$out" "the command exited with status") || fail "the command never ended: $(cat "$err")"
  local attached; attached=$(grep -c "Debugger attached." "$err" || true)
  # SIGTERM would only reach the command, which has ended, and the window would stay: the run is
  # over, so the program goes at once (its preload folder is under $work, removed at the end).
  kill -9 "$program" 2>/dev/null || true
  wait "$program" 2>/dev/null || true
  awk -v a="$start" -v b="$ended" -v n="$attached" 'BEGIN { printf "%.3f %d\n", b - a, n }'
}

# One untimed round first: node, the program and the frontend in the page cache.
run_alone >/dev/null
run_through >/dev/null
for _ in $(seq "$runs"); do
  run_alone >>"$work/alone"
  run_through >>"$work/through"
done
attached_min=$(cut -d' ' -f2 "$work/through" | sort -n | head -n 1)
[ "$attached_min" -ge $((children + 1)) ] || fail "a run attached only $attached_min of $((children + 1)) processes"
echo "node $(node --version), a parent forking $children children of 100 ms, median of $runs, interleaved:"
printf '  %-44s %.3f s\n' "alone" "$(median <"$work/alone")"
printf '  %-44s %.3f s (every run attached all %d processes)\n' "through the program (window start included)" \
  "$(cut -d' ' -f1 "$work/through" | median)" $((children + 1))
echo "load after: $(load_line)"
