#!/usr/bin/env bash
# Start-to-attach time of the inspector window against a live node, beside the same frontend in
# Debian's Chromium (--app, served by nginx), run round by round; then the stages of the
# program's start, and peak memory and idle processor use (frontend focused and not) of each
# whole process tree. Headful under Xvfb with a bus of its own.
#
# Usage: bench/window_attach.sh [brimly_inspector] [frontend dir]
#   BRIMLY_BENCH_ROUNDS         rounds, each one start of every contender (default 11); the
#                               first round warms the caches and is dropped
#   BRIMLY_BENCH_BASELINE       a second command to compare, such as an older build, or
#                               "env WEBKIT_DISABLE_DMABUF_RENDERER=0 build/.../brimly_inspector"
#   BRIMLY_BENCH_IDLE_SECONDS   length of each idle measurement (default 20; 0 skips idle)
#   BRIMLY_BENCH_SETTLE_SECONDS wait after the attach before measuring idle (default 20)
#   BRIMLY_BENCH_SOURCE         1: the idle window shows a source in Sources (Ctrl+P, its name,
#                               Enter), its editor focused with the caret in it
#   BRIMLY_BENCH_FOCUS_SETTLE   wait after focusing before the focused measurement (default 1;
#                               past the desktop's caret blink timeout, 10 s, the caret rests)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
binary=$(program_path "${1:-}")
frontend=$(realpath "${2:-inspector/frontend}")
rounds=${BRIMLY_BENCH_ROUNDS:-11}
idle_seconds=${BRIMLY_BENCH_IDLE_SECONDS:-20}
settle_seconds=${BRIMLY_BENCH_SETTLE_SECONDS:-20}
baseline=${BRIMLY_BENCH_BASELINE:-}
show_source=${BRIMLY_BENCH_SOURCE:-0}
focus_settle=${BRIMLY_BENCH_FOCUS_SETTLE:-1}
# What the comparison needs beyond the test tools.
setup_tools chromium nginx-light bc xdotool python3 x11-utils

echo "load before: $(load_line)"
start_session 1280x800x24
# The frontend for Chromium from nginx.
start_frontend_server "$frontend"

attached_at() {  # the time node reported the frontend's session, or nothing after 60 s
  for _ in $(seq 3000); do
    local line; line=$(grep -m1 'Debugger attached' "$1" || true)
    if [ -n "$line" ]; then echo "${line%% *}"; return 0; fi
    sleep 0.02
  done
  echo "never attached: $1" >&2; return 1
}

contenders=(brimly chromium)
[ -n "$baseline" ] && contenders+=(baseline)

command_for() {  # contender, round -> the command in cmd
  case $1 in
    brimly) cmd=("$binary" "127.0.0.1:$node_port") ;;
    baseline) read -r -a cmd <<<"$baseline"; cmd+=("127.0.0.1:$node_port") ;;
    chromium) chromium_command "chromium.$2" ;;  # a fresh profile every start
  esac
}

start_contender() {  # contender, tag -> pid, t0
  command_for "$1" "$2"
  t0=$EPOCHREALTIME
  BRIMLY_INSPECTOR_TIMING=1 "${cmd[@]}" >"$work/$1.$2.out" 2>"$work/$1.$2.err" &
  pid=$!
  pids+=("$pid")
}

stop_contender() {
  tree_kill "$pid"; wait "$pid" 2>/dev/null || true
  stop_node
}

# Interleaved rounds; the order of the contenders turns every round, so that neither always
# runs on the caches the other warmed.
for round in $(seq 0 $((rounds - 1))); do
  order=("${contenders[@]}")
  if [ $((round % 2)) = 1 ]; then order=($(printf '%s\n' "${contenders[@]}" | tac)); fi
  for c in "${order[@]}"; do
    start_node "$c.$round"
    start_contender "$c" "$round"
    attached=$(attached_at "$node_err")
    { echo "t0 $t0"; echo "attached $attached"; } >"$work/$c.$round.stamps"
    [ "$round" -gt 0 ] && echo "$round $(echo "$attached - $t0" | bc -l)" >>"$work/$c.times"
    sleep 1  # the frontend's last requests, before the next start
    stop_contender
    sleep 0.5
  done
done

spread() { sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f-%.3f", lo, hi }'; }

echo
echo "start to \"Debugger attached.\", $((rounds - 1)) rounds after a dropped first one:"
for c in "${contenders[@]}"; do
  printf '  %-10s median %.3f s  spread %s s\n' "$c" "$(cut -d' ' -f2 "$work/$c.times" | median)" \
    "$(cut -d' ' -f2 "$work/$c.times" | spread)"
done
for c in "${contenders[@]}"; do
  [ "$c" = chromium ] && continue
  join "$work/$c.times" "$work/chromium.times" | awk '{ print $2 / $3 }' >"$work/$c.ratios"
  printf '  ratio %s / chromium, median of per-round ratios: %.3f  (spread %s; target <= 0.85)\n' \
    "$c" "$(median <"$work/$c.ratios")" "$(spread <"$work/$c.ratios")"
done

echo
echo "stages of brimly_inspector (seconds after start, median over the rounds, spread):"
python3 bench/attach_stages.py "$work" brimly

if [ "$idle_seconds" = 0 ]; then exit 0; fi

hwm_kib() { kib "/proc/$1/status" VmHWM:; }
percent_of_core() {  # pids -> processor use over idle_seconds in % of one core
  local before after
  before=$(cpu_ticks "$@"); sleep "$idle_seconds"; after=$(cpu_ticks "$@")
  echo "($after - $before) * 100 / ($hz * $idle_seconds)" | bc -l
}

echo
echo "idle after ${settle_seconds} s settling, ${idle_seconds} s each, the whole process tree:"
for c in "${contenders[@]}"; do
  if [ "$show_source" = 1 ]; then
    printf 'let beats = 0;\nsetInterval(() => { beats += 1; }, 1000);\n' >"$work/idle_source.js"
    start_node "$c.idle" 127.0.0.1:0 "$work/idle_source.js"
  else
    start_node "$c.idle"
  fi
  start_contender "$c" idle
  attached_at "$node_err" >/dev/null
  sleep "$settle_seconds"
  family=$(descendants "$pid" | tr '\n' ' ')
  windows=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true)
  # Focused: the window has the keyboard focus, so the frontend's editor shows its caret.
  for w in $windows; do xdotool windowfocus --sync "$w" 2>/dev/null || true; done
  if [ "$show_source" = 1 ]; then
    xdotool key ctrl+p sleep 1 type idle_source.js
    xdotool sleep 1 key Return sleep 2
  fi
  sleep "$focus_settle"
  focused=$(percent_of_core $family)
  # Unfocused, as while the user works in another window: without a window manager an unmapped
  # and mapped again window keeps no focus.
  unfocused=n/a
  if [ -n "$windows" ]; then
    for w in $windows; do xdotool windowunmap --sync "$w"; xdotool windowmap --sync "$w"; done
    sleep 2
    unfocused=$(printf '%.2f' "$(percent_of_core $family)")
  fi
  own=$(hwm_kib "$pid"); all=0
  for p in $family; do all=$((all + $(hwm_kib "$p"))); done
  printf '  %-10s focused %.2f %%  unfocused %s %% of one core;  peak RSS %.1f MiB itself + %.1f MiB in %d helpers\n' \
    "$c" "$focused" "$unfocused" "$(echo "$own / 1024" | bc -l)" "$(echo "($all - $own) / 1024" | bc -l)" \
    "$(($(echo $family | wc -w) - 1))"
  stop_contender
  sleep 1
done
echo "load after: $(load_line)"
