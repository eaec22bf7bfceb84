#!/usr/bin/env bash
# --follow's relink, through the hub and with --direct side by side in one run under Xvfb: two
# programs, each following a port of its own, whose node is restarted in turns (the rounds
# interleave, so a busy moment of the machine costs both alike). Each restart is
# `node --inspect-wait` of a script whose first act is to print a line: the figure is the seconds
# from node's "Debugger listening" to that line, that is until the page has attached, set its
# breakpoints and let the script run (median of BRIMLY_BENCH_RESTARTS, default 10; the first
# attach not counted). Then the processor use of each program's whole process tree (the program
# and its WebKit processes) while it follows its idle target, both windows without the focus and
# then each one focused in turn, and of each node beside it.
# Usage: bench/follow_relink.sh [brimly_inspector]
#   BRIMLY_BENCH_RESTARTS (default 10), BRIMLY_BENCH_IDLE_SECONDS (default 20; 0 skips the
#   processor figures)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
binary=$(program_path "${1:-}")
restarts=${BRIMLY_BENCH_RESTARTS:-10}
idle_seconds=${BRIMLY_BENCH_IDLE_SECONDS:-20}
setup_tools bc python3 xdotool
start_session 1280x800x24
echo "load before: $(load_line)"

cat >"$work/script.js" <<'JS'
console.log('first line');
setInterval(() => {}, 1000);
JS

modes=(hub direct)
declare -A port program node
for mode in "${modes[@]}"; do
  port[$mode]=$(free_port)
  flags=(--follow)
  [ "$mode" = direct ] && flags+=(--direct)
  "$binary" "${flags[@]}" "127.0.0.1:${port[$mode]}" >/dev/null 2>"$work/$mode.program.err" &
  program[$mode]=$!
  pids+=("${program[$mode]}")
done

# node_start MODE N: node --inspect-wait on MODE's port running the script, its standard error and
# output stamped line by line.
node_start() {
  local mode=$1 n=$2
  node --inspect-wait="127.0.0.1:${port[$mode]}" "$work/script.js" \
    2> >(stamp >"$work/$mode.$n.err") > >(stamp >"$work/$mode.$n.out") </dev/null &
  node[$mode]=$!
  pids+=("${node[$mode]}")
}
node_stop() { kill "${node[$1]}" 2>/dev/null || true; wait "${node[$1]}" 2>/dev/null || true; }

for mode in "${modes[@]}"; do node_start "$mode" 0; done
for mode in "${modes[@]}"; do line_time "$work/$mode.0.out" "first line" >/dev/null; done
for i in $(seq "$restarts"); do
  sleep 2
  for mode in "${modes[@]}"; do
    node_stop "$mode"
    sleep 1  # the address answers nothing for a moment, as between a crash and a rerun
    node_start "$mode" "$i"
    t0=$(line_time "$work/$mode.$i.err" "Debugger listening")
    t1=$(line_time "$work/$mode.$i.out" "first line")
    echo "$t1 - $t0" | bc -l >>"$work/$mode.times"
  done
done

echo "restart to the script's first line under --inspect-wait, median of $restarts (target <= 0.3 s through the hub):"
for mode in "${modes[@]}"; do
  printf '  %-6s median %.3f s  (runs: %s)\n' "$mode" "$(median <"$work/$mode.times")" "$(xargs printf '%.3f ' <"$work/$mode.times")"
done
echo "  load: $(load_line)"
[ "$idle_seconds" = 0 ] && exit 0

# --- Idle processor use: each program's tree and each node, over the same seconds.
tree_ticks() { cpu_ticks $(descendants "$1"); }
percent() { echo "($2 - $1) * 100 / ($hz * $idle_seconds)" | bc -l; }
focus_owner() {  # which program's window has the keyboard focus, as X says
  local focus mode w
  focus=$(xdotool getwindowfocus 2>/dev/null || true)
  for mode in "${modes[@]}"; do for w in $(windows "$mode"); do [ "$w" = "$focus" ] && { echo "$mode"; return; }; done; done
  echo none
}
idle_cpu() {  # label
  local mode
  echo "  ($1: the focus is on $(focus_owner)'s window)"
  declare -A tree_before node_before
  for mode in "${modes[@]}"; do tree_before[$mode]=$(tree_ticks "${program[$mode]}"); node_before[$mode]=$(cpu_ticks "${node[$mode]}"); done
  sleep "$idle_seconds"
  for mode in "${modes[@]}"; do
    printf '  %-22s %-6s program tree %.2f %% of one core, its node %.2f %%\n' "$1" "$mode" \
      "$(percent "${tree_before[$mode]}" "$(tree_ticks "${program[$mode]}")")" \
      "$(percent "${node_before[$mode]}" "$(cpu_ticks "${node[$mode]}")")"
  done
}
windows() { xdotool search --onlyvisible --pid "${program[$1]}" 2>/dev/null || true; }
unfocus_all() {  # without a window manager, unmapping and mapping again leaves a window unfocused
  local mode w
  for mode in "${modes[@]}"; do for w in $(windows "$mode"); do xdotool windowunmap --sync "$w"; xdotool windowmap --sync "$w"; done; done
  sleep 2
}
echo "processor use while following an idle target, over $idle_seconds s:"
sleep 5
unfocus_all
idle_cpu "no window focused"
for focused in "${modes[@]}"; do
  unfocus_all
  for w in $(windows "$focused"); do xdotool windowfocus --sync "$w" 2>/dev/null || true; done
  sleep 2
  idle_cpu "$focused window focused"
done
echo "load after: $(load_line)"
for mode in "${modes[@]}"; do node_stop "$mode"; done
