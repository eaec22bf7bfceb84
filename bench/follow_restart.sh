#!/usr/bin/env bash
# --follow's two figures, headful under Xvfb with a bus of its own: the seconds from a restarted
# node's "Debugger listening" to its "Debugger attached." (median over several restarts on the
# same port, the first attach not counted), and the program's own processor use while it follows
# an attached target (its watch thread included, WebKit's processes not); and the memory of the
# program and of each of WebKit's processes after the first attach and after every fifth restart.
# Usage: bench/follow_restart.sh [brimly_inspector]
#   BRIMLY_BENCH_RESTARTS (default 20), BRIMLY_BENCH_IDLE_SECONDS (default 30; 0 skips the
#   processor figures), BRIMLY_BENCH_DIRECT=1 (the page's own connection, --direct, in place of
#   the program's hub)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
binary=$(program_path "${1:-}")
restarts=${BRIMLY_BENCH_RESTARTS:-20}
idle_seconds=${BRIMLY_BENCH_IDLE_SECONDS:-30}
setup_tools bc python3 x11-utils xdotool
start_session 1280x800x24

port=$(free_port)
address=127.0.0.1:$port

mode=()
if [ -n "${BRIMLY_BENCH_DIRECT:-}" ]; then mode=(--direct); fi
"$binary" --follow "${mode[@]}" "$address" > >(stamp >"$work/out") 2>"$work/err" & inspector=$!
pids+=("$inspector")

# --- Memory: each process's resident set (VmRSS) and proportional set size (Pss, from
# /proc/PID/smaps_rollup) in MiB, the program and each WebKit process below it (the web processes
# run under bwrap, the sandbox), a couple of seconds after an attach, when the frontend has drawn.
# The ratio to the first attach is the resident set's: Pss shares the libraries' pages with every
# other process that maps them, so it falls whenever another WebKit program runs beside.
webkit_processes() {  # pid and name of every WebKit process below the program
  ps -e -o pid=,ppid=,comm= | awk -v root="$inspector" '{ parent[$1] = $2; name[$1] = $3 } END {
    for (p in parent) { q = parent[p]; while (q in parent && q != root && q > 1) q = parent[q]
      if (q == root && name[p] ~ /^WebKit/) print p, name[p] } }' | sort -n
}
memory_sample() {  # label: one line per process into $work/memory
  local pid name
  printf '%s program %s %s %s\n' "$1" "$(kib "/proc/$inspector/smaps_rollup" Pss:)" \
    "$(kib "/proc/$inspector/status" VmRSS:)" "$(kib "/proc/$inspector/smaps_rollup" Anonymous:)" >>"$work/memory"
  while read -r pid name; do
    printf '%s %s %s %s %s\n' "$1" "$name" "$(kib "/proc/$pid/smaps_rollup" Pss:)" \
      "$(kib "/proc/$pid/status" VmRSS:)" "$(kib "/proc/$pid/smaps_rollup" Anonymous:)" >>"$work/memory"
  done < <(webkit_processes)
}
memory_after_attach() {  # restart number: samples after the first attach and every fifth restart
  # Which web process showed this target: a new pid is a fresh web process for it.
  echo "$1 $(webkit_processes | awk '$2 == "WebKitWebProces" { print $1 }' | tr '\n' ' ')" >>"$work/web_pids"
  if [ "$1" = 0 ] || [ $(($1 % 5)) = 0 ]; then
    sleep 2
    memory_sample "$1"
  fi
}
memory_report() {
  echo "memory after attaching (MiB; VmRSS, Pss in brackets; web is every WebKitWebProcess summed, its"
  echo "anonymous part, the heaps, beside: the rest is mostly the libraries' pages, which do not grow):"
  awk '{ key = $1 SUBSEP $2; pss[key] += $3; rss[key] += $4; anon[key] += $5; if (!($1 in seen)) { seen[$1] = 1; order[++n] = $1 } }
    END {
      for (i = 1; i <= n; i++) {
        p = order[i]; label = p == 0 ? "first attach" : p ~ /^[0-9]+$/ ? "restart " p : p
        web = rss[p, "WebKitWebProces"]; heap = anon[p, "WebKitWebProces"]; if (i == 1) { first = web; first_heap = heap }
        printf "  %-14s program %6.1f (%6.1f)  web %6.1f (%6.1f), anonymous %6.1f  network %5.1f (%5.1f)  web / first %.2f, anonymous %.2f\n", label,
          rss[p, "program"] / 1024, pss[p, "program"] / 1024, web / 1024, pss[p, "WebKitWebProces"] / 1024, heap / 1024,
          rss[p, "WebKitNetworkPr"] / 1024, pss[p, "WebKitNetworkPr"] / 1024, first ? web / first : 0,
          first_heap ? heap / first_heap : 0
      } }' "$work/memory"
  # Restarts whose target got a web process that the one before had not: their relink paid its start.
  awk 'NR > 1 { fresh = 0; for (i = 2; i <= NF; i++) if (!($i in before)) fresh = 1; if (fresh) print $1 }
    { delete before; for (i = 2; i <= NF; i++) before[$i] = 1 }' "$work/web_pids" >"$work/fresh"
  awk 'NR == FNR { fresh[$1] = 1; next } { print (FNR in fresh ? "fresh" : "kept"), $1 }' "$work/fresh" "$work/times" >"$work/kinds"
  printf '  fresh web processes at restarts: %s\n' "$(tr '\n' ' ' <"$work/fresh")"
  for kind in kept fresh; do
    grep -q "^$kind " "$work/kinds" || continue
    printf '  restart to attached with the web process %s: median %.3f s over %d\n' "$kind" \
      "$(awk -v k="$kind" '$1 == k { print $2 }' "$work/kinds" | median)" "$(grep -c "^$kind " "$work/kinds")"
  done
}
# --- end of memory

start_node 0 "$address"
line_time "$node_err" "Debugger attached." >/dev/null
memory_after_attach 0
for i in $(seq "$restarts"); do
  sleep 2
  stop_node
  sleep 1  # the address answers nothing for a moment, as between a crash and a rerun
  start_node "$i" "$address"
  t0=$(line_time "$node_err" "Debugger listening")
  t1=$(line_time "$node_err" "Debugger attached.")
  echo "$t1 - $t0" | bc -l >>"$work/times"
  # When the watch saw the new target: its ws target line, the (i+1)-th.
  seen=$(grep -F 'ws target' "$work/out" | sed -n "$((i + 1))p" | cut -d' ' -f1)
  echo "$seen - $t0" | bc -l >>"$work/seen"
  memory_after_attach "$i"
done

printf 'restart to attached: median %.3f s over %d restarts (target < 1.0 s; runs: %s)\n' \
  "$(median <"$work/times")" "$restarts" "$(xargs printf '%.3f ' <"$work/times")"
printf '  of which to the watch seeing it: median %.3f s (runs: %s)\n' \
  "$(median <"$work/seen")" "$(xargs printf '%.3f ' <"$work/seen")"
echo "  load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

# Following an attached target: the program's own process only, every thread of it (the window's
# share of WebKit's work included), focused and then with the focus elsewhere, as while the user
# edits the script: a focused frontend blinks its editor caret, an unfocused one draws nothing.
ticks() { cpu_ticks "$inspector"; }
watch_ticks() {  # the watch thread's alone, found by its name
  local t
  for t in /proc/"$inspector"/task/*; do
    [ "$(cat "$t/comm")" = brimly-watch ] && awk '{ print $14 + $15 }' "$t/stat" && return 0
  done
  echo 0
}
percent() { echo "($2 - $1) * 100 / ($hz * $idle_seconds)" | bc -l; }
own_cpu() {  # label
  local before after watch_before watch_after
  before=$(ticks); watch_before=$(watch_ticks); sleep "$idle_seconds"; after=$(ticks); watch_after=$(watch_ticks)
  printf 'own CPU while following, %s: %.3f %% of one core over %d s, the watch thread %.3f %% (target < 0.5 %%)\n' \
    "$1" "$(percent "$before" "$after")" "$idle_seconds" "$(percent "$watch_before" "$watch_after")"
}
sleep 10
memory_sample idle
memory_report
if [ "$idle_seconds" = 0 ]; then stop_node; exit 0; fi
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
