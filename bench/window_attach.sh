#!/usr/bin/env bash
# Start-to-attach time of the inspector window against a live node, beside the same frontend in
# Debian's Chromium (--app, from a local file server); then peak memory and idle processor use
# of the window and of WebKit's processes. Headful under Xvfb with a bus of its own.
# Usage: bench/window_attach.sh [brimly_inspector] [frontend dir]   (BRIMLY_BENCH_RUNS, default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "${1:-build/release/inspector/src/main/brimly_inspector}")
frontend=$(realpath "${2:-inspector/frontend}")
runs=${BRIMLY_BENCH_RUNS:-5}
idle_seconds=${BRIMLY_BENCH_IDLE_SECONDS:-20}
settle_seconds=${BRIMLY_BENCH_SETTLE_SECONDS:-20}
# What the comparison needs beyond the test tools: Chromium, bc, xdotool (for the focus).
bash scripts/setup.sh chromium bc xdotool python3 x11-utils >/dev/null
chromium_bin=$(command -v chromium || true)

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; sleep 0.5; rm -rf "$work"; }
trap cleanup EXIT

display=:$((100 + RANDOM % 400))
Xvfb "$display" -nolisten tcp -screen 0 1280x800x24 >/dev/null 2>&1 & pids+=($!)
dbus-daemon --session --nofork --print-address=3 3>"$work/bus" >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 100); do [ -s "$work/bus" ] && xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus") NO_AT_BRIDGE=1
export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
unset WAYLAND_DISPLAY BRIMLY_INSPECTOR_FRONTEND

# The frontend for Chromium, from a plain static file server.
python3 -m http.server 0 --bind 127.0.0.1 --directory "$frontend" >"$work/http.log" 2>&1 & pids+=($!)
for _ in $(seq 100); do grep -q 'Serving HTTP' "$work/http.log" && break; sleep 0.1; done
http_port=$(sed -n 's#.*port \([0-9]*\).*#\1#p' "$work/http.log" | head -n1)

now() { date +%s.%N; }

# node on a fresh port; sets node_pid, node_err, ws_target.
start_node() {
  node_err="$work/node.$1.err"
  node --inspect=127.0.0.1:0 -e 'setInterval(() => {}, 1000)' 2>"$node_err" >/dev/null & node_pid=$!
  pids+=("$node_pid")
  for _ in $(seq 200); do grep -q 'Debugger listening' "$node_err" && break; sleep 0.05; done
  ws_target=$(sed -n 's#.*ws://\(127.0.0.1:[0-9]*/[^ ]*\).*#\1#p' "$node_err" | head -n1)
  node_port=${ws_target#127.0.0.1:}; node_port=${node_port%%/*}
}

wait_attached() {
  for _ in $(seq 12000); do grep -q 'Debugger attached' "$1" && return 0; sleep 0.01; done
  echo "never attached" >&2; return 1
}

descendants() {  # the pid and every process below it
  ps -e -o pid=,ppid= | awk -v root="$1" '{ parent[$1] = $2 } END {
    for (p in parent) { q = p; while (q != "" && q != root && q in parent && q != 1) q = parent[q]; if (q == root) print p }
    print root }' | sort -u
}

ticks() {  # user + system clock ticks of the given pids
  local total=0 t
  for p in "$@"; do
    t=$(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0); total=$((total + t))
  done
  echo "$total"
}

hwm_kib() { awk '/^VmHWM/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0; }

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

measure() {  # name, then the command; prints one line of attach seconds per run
  local name=$1; shift
  for i in $(seq "$runs"); do
    start_node "$name.$i"
    local cmd=("${@//\{ws\}/$ws_target}")
    cmd=("${cmd[@]//\{port\}/$node_port}")
    local t0; t0=$(now)
    "${cmd[@]}" >"$work/$name.$i.out" 2>"$work/$name.$i.err" & local pid=$!
    pids+=("$pid")
    wait_attached "$node_err"
    local t1; t1=$(now)
    echo "$t1 - $t0" | bc -l >>"$work/$name.times"
    if [ "$i" = "$runs" ]; then
      sleep "$settle_seconds"  # let the frontend finish loading before the idle window
      local family; family=$(descendants "$pid" | tr '\n' ' ')
      local before; before=$(ticks $family)
      sleep "$idle_seconds"
      local after; after=$(ticks $family)
      local hz; hz=$(getconf CLK_TCK)
      echo "$(( (after - before) * 100 )) / ($hz * $idle_seconds)" | bc -l >"$work/$name.cpu"
      # The same with the focus elsewhere, as while the user works in another window: a focused
      # frontend blinks its editor caret, an unfocused one has nothing to draw.
      echo "n/a" >"$work/$name.cpu-unfocused"
      local windows; windows=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true)
      if [ -n "$windows" ]; then
        for w in $windows; do xdotool windowunmap --sync "$w"; xdotool windowmap --sync "$w"; done
        sleep 2
        before=$(ticks $family)
        sleep "$idle_seconds"
        after=$(ticks $family)
        echo "$(( (after - before) * 100 )) / ($hz * $idle_seconds)" | bc -l >"$work/$name.cpu-unfocused"
      fi
      local own; own=$(hwm_kib "$pid")
      local all=0
      for p in $family; do all=$((all + $(hwm_kib "$p"))); done
      echo "$own $((all - own)) $(echo $family | wc -w)" >"$work/$name.mem"
    fi
    kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
    kill "$node_pid" 2>/dev/null || true; wait "$node_pid" 2>/dev/null || true
    sleep 1
  done
}

report() {  # name, label
  local med; med=$(median <"$work/$1.times")
  read -r own rest count <"$work/$1.mem"
  printf '%-22s attach median %6.3f s  (runs: %s)\n' "$2" "$med" "$(tr '\n' ' ' <"$work/$1.times" | xargs printf '%.3f ')"
  printf '%-22s peak RSS %6.1f MiB itself + %6.1f MiB in %d helper processes\n' \
    "" "$(echo "$own / 1024" | bc -l)" "$(echo "$rest / 1024" | bc -l)" "$((count - 1))"
  printf '%-22s idle CPU %.2f %% of one core focused, %s %% unfocused\n' \
    "" "$(cat "$work/$1.cpu")" "$(xargs printf '%.2f' <"$work/$1.cpu-unfocused" 2>/dev/null || echo n/a)"
  echo "$med" >"$work/$1.median"
}

measure brimly "$binary" '127.0.0.1:{port}'
report brimly brimly_inspector

if [ -z "$chromium_bin" ]; then
  echo "chromium is not installed (apt-get install chromium): no comparison"
  exit 0
fi
# Chromium refuses to run as root without --no-sandbox.
measure chromium "$chromium_bin" --no-sandbox --user-data-dir="$work/chromium" --no-first-run \
  --no-default-browser-check --disable-background-networking --disable-default-apps --disable-extensions \
  --disable-sync --disable-component-update --password-store=basic --window-size=800,600 \
  "--app=http://127.0.0.1:$http_port/js_app.html?ws={ws}&experiments=true&v8only=true"
report chromium "chromium --app"

printf 'ratio brimly_inspector / chromium: %.2f (target <= 1.0)\n' \
  "$(echo "$(cat "$work/brimly.median") / $(cat "$work/chromium.median")" | bc -l)"
