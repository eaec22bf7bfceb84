#!/usr/bin/env bash
# A console flood: a node script logs many lines once a frontend has attached, shown by the
# program's window and by the same frontend in Debian's Chromium (--app, served by nginx, a fresh
# profile), one after the other, headful under Xvfb with a bus of its own. For each: the peak and
# what is kept of the memory of the whole process tree and of the process that runs the frontend
# page (WebKit's web process; Chromium's renderer), sampled every half second (Pss from
# /proc/PID/smaps_rollup, in MiB), and the sum of every process's own peak resident set (VmHWM).
#
# Usage: bench/console_flood.sh [brimly_inspector] [frontend dir]
#   BRIMLY_BENCH_LINES         lines logged at once (default 200000)
#   BRIMLY_BENCH_RATE          lines a second instead, a tenth of them every 100 ms, as a busy
#                              server logs, for BRIMLY_BENCH_SECONDS (default 120)
#   BRIMLY_BENCH_KEEP_SECONDS  wait after the last line is shown before "kept" is read (default 30)
#   BRIMLY_BENCH_CONTENDERS    which to run, in turn (default "brimly chromium")
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
binary=$(program_path "${1:-}")
frontend=$(realpath "${2:-inspector/frontend}")
lines=${BRIMLY_BENCH_LINES:-200000}
rate=${BRIMLY_BENCH_RATE:-}
seconds=${BRIMLY_BENCH_SECONDS:-120}
keep_seconds=${BRIMLY_BENCH_KEEP_SECONDS:-30}
contenders=${BRIMLY_BENCH_CONTENDERS:-brimly chromium}
setup_tools chromium nginx-light bc python3 x11-utils

echo "load before: $(load_line)"
start_session 1280x800x24
start_frontend_server "$frontend"

# Waits for a frontend (it resumes a waiting script once its Runtime domain is on), lets it
# settle, then floods; "flood done" on standard error marks the last line.
if [ -z "$rate" ]; then
  cat >"$work/flood.js" <<EOF
require('inspector').waitForDebugger();
setTimeout(() => {
  for (let i = 0; i < $lines; i++) console.log('flood line ' + i + ' of $lines: the quick brown fox jumps over the lazy dog');
  process.stderr.write('flood done\n');
}, 3000);
setInterval(() => {}, 1000);
EOF
else
  lines=$((rate * seconds))
  cat >"$work/flood.js" <<EOF
require('inspector').waitForDebugger();
setTimeout(() => {
  let i = 0;
  const started = Date.now();
  const tick = setInterval(() => {
    // Catches up after a late tick, so the rate holds on a busy machine.
    const due = Math.min($lines, Math.floor((Date.now() - started) * $rate / 1000));
    for (; i < due; i++) console.log('flood line ' + i + ' of $lines: the quick brown fox jumps over the lazy dog');
    if (i >= $lines) { clearInterval(tick); process.stderr.write('flood done\n'); }
  }, 100);
}, 3000);
setInterval(() => {}, 1000);
EOF
  echo "flood: $rate lines a second for $seconds s ($lines lines)"
fi

page_process() {  # the largest web process or renderer below the contender: the frontend's
  local p best='' most=-1 size
  for p in $(descendants "$1"); do
    if [ "$(cat "/proc/$p/comm" 2>/dev/null)" = WebKitWebProces ] ||
      tr '\0' ' ' <"/proc/$p/cmdline" 2>/dev/null | grep -q -- '--type=renderer'; then
      size=$(kib "/proc/$p/smaps_rollup" Pss:)
      [ "$size" -gt "$most" ] && { most=$size; best=$p; }
    fi
  done
  echo "$best"
}
sample() {  # contender pid -> "tree_pss page_pss" in KiB
  local tree=0 p
  for p in $(descendants "$1"); do tree=$((tree + $(kib "/proc/$p/smaps_rollup" Pss:))); done
  local page; page=$(page_process "$1")
  echo "$tree $([ -n "$page" ] && kib "/proc/$page/smaps_rollup" Pss: || echo 0)"
}

for c in $contenders; do
  start_node "$c" 127.0.0.1:0 "$work/flood.js"
  case $c in
    brimly) cmd=("$binary" "$address") ;;
    chromium) chromium_command chromium ;;
  esac
  "${cmd[@]}" >"$work/$c.out" 2>"$work/$c.err" & pid=$!
  pids+=("$pid")
  # From the start until the page process has shown every line (it then rests: under 5 % of a
  # core for two seconds), and on until keep_seconds after that.
  page_pids=' '
  peak_tree=0 peak_page=0 phase=flooding after=0 last_ticks=0 last_time=$EPOCHREALTIME quiet=0 started=$SECONDS
  for _ in $(seq 20000); do
    read -r tree page < <(sample "$pid")
    [ "$tree" -gt "$peak_tree" ] && peak_tree=$tree
    [ "$page" -gt "$peak_page" ] && peak_page=$page
    # A web process that died is replaced by a new one: each page process seen, in turn.
    current=$(page_process "$pid")
    [ -n "$current" ] && [[ "$page_pids" != *" $current "* ]] && page_pids+="$current "
    case $phase in
      flooding) grep -q 'flood done' "$node_err" && phase=showing ;;
      showing)
        # A round of samples takes longer than its pause on a busy machine: the share of the time
        # since the last round.
        ticks=$(cpu_ticks "$(page_process "$pid")")
        now=$EPOCHREALTIME
        if awk -v d=$((ticks - last_ticks)) -v t="$(echo "$now - $last_time" | bc -l)" -v hz="$hz" \
          'BEGIN { exit !(d <= 0.05 * hz * t) }'; then quiet=$((quiet + 1)); else quiet=0; fi
        last_ticks=$ticks last_time=$now
        [ "$quiet" -ge 4 ] && { phase=keeping; shown=$((SECONDS - started)); } ;;
      keeping) after=$((after + 1)); [ "$after" -ge $((keep_seconds * 2)) ] && break ;;
    esac
    sleep 0.5
  done
  [ "$phase" = keeping ] || { echo "$c: the flood was never shown" >&2; exit 1; }
  read -r kept_tree kept_page < <(sample "$pid")
  hwm=0
  for p in $(descendants "$pid"); do hwm=$((hwm + $(kib "/proc/$p/status" VmHWM:))); done
  page_hwm=$(kib "/proc/$(page_process "$pid")/status" VmHWM:)
  printf '%-9s shown %ss after the start; ' "$c" "$shown"
  printf 'tree: peak %5s MiB, kept %5s MiB (sum of VmHWM %5s);  page process: peak %5s MiB, kept %5s MiB (VmHWM %5s)\n' \
    "$(mib "$peak_tree")" "$(mib "$kept_tree")" "$(mib "$hwm")" "$(mib "$peak_page")" "$(mib "$kept_page")" \
    "$(mib "$page_hwm")"
  echo "  page processes in turn:$page_pids($(($(wc -w <<<"$page_pids") - 1)) replaced)"
  tree_kill "$pid"; wait "$pid" 2>/dev/null || true
  stop_node
  sleep 1
done
echo "load after: $(load_line)"
