#!/usr/bin/env bash
# The command preload's cost per process: `node -e 0` alone against the same with the preload in
# NODE_OPTIONS and the registration variable set, interleaved, median of BRIMLY_BENCH_RUNS
# (default 20), for Debian's node and the newest node where they are installed. Two registration
# ports stand in for the program's hub (bench/command_fake_hub.mjs): one that registers the
# process and lets it run at once over its inspector, the whole attach a hub makes, and one that
# refuses at once. The preload is the one the program embeds (inspector/src/command/node_preload.js),
# in a private folder whose path has a blank in it, as the program's may.
# Usage: bench/command_preload.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
runs=${BRIMLY_BENCH_RUNS:-20}
echo "load before: $(load_line)"

hub_node=/opt/brimly-node-network/bin/node
[ -x "$hub_node" ] || hub_node=$(command -v node)
"$hub_node" -e 'if (typeof WebSocket !== "function") process.exit(1)' || fail "$hub_node has no WebSocket for the fake hub"

mkdir -m 700 "$work/run dir"
preload="$work/run dir/node_preload.js"
install -m 600 inspector/src/command/node_preload.js "$preload"
for mode in attach refuse; do
  "$hub_node" bench/command_fake_hub.mjs "${mode/attach/}" >"$work/$mode.port" & pids+=($!)
done
for mode in attach refuse; do
  for _ in $(seq 500); do [ -s "$work/$mode.port" ] && break; sleep 0.01; done
  [ -s "$work/$mode.port" ] || fail "the $mode hub did not start"
done
options="--inspect-publish-uid=http --require \"$preload\""

# run_once NODE MODE: one `node -e 0` (alone, or with the preload and that hub): its seconds on
# the clock and its processor seconds (user and system, the watchdog thread's included).
TIMEFORMAT='%R %U %S'
run_once() {
  local node=$1 mode=$2 times
  # node's "Debugger attached." goes to a file, not among the figures.
  if [ "$mode" = alone ]; then
    times=$( { time "$node" -e 0 2>>"$work/node.err"; } 2>&1 )
  else
    times=$( { time NODE_OPTIONS="$options" BRIMLY_INSPECTOR_REGISTER="127.0.0.1:$(cat "$work/$mode.port")/register/bench" \
      "$node" -e 0 2>>"$work/node.err"; } 2>&1 )
  fi
  echo "$times" | awk '{ printf "%s %.3f\n", $1, $2 + $3 }'
}

for node in /usr/bin/node /opt/brimly-node-network/bin/node; do
  [ -x "$node" ] || continue
  name=$(basename "$(dirname "$(dirname "$node")")")
  # One untimed round first: the files are in the page cache for every timed one.
  for mode in alone attach refuse; do run_once "$node" "$mode" >/dev/null; done
  for _ in $(seq "$runs"); do
    for mode in alone attach refuse; do run_once "$node" "$mode" >>"$work/$name.$mode"; done
  done
  wall() { cut -d' ' -f1 "$1" | median; }
  cpu() { cut -d' ' -f2 "$1" | median; }
  alone=$(wall "$work/$name.alone") alone_cpu=$(cpu "$work/$name.alone")
  echo "$node ($("$node" --version)), node -e 0, median of $runs (target: at most 0.050 s more with the preload):"
  printf '  %-40s %.3f s, processor %.3f s\n' "alone" "$alone" "$alone_cpu"
  for mode in attach refuse; do
    case $mode in
      attach) label="registered, attached and run by the hub" ;;
      refuse) label="registration refused at once" ;;
    esac
    m=$(wall "$work/$name.$mode") c=$(cpu "$work/$name.$mode")
    printf '  %-40s %.3f s (+%.3f s), processor %.3f s (+%.3f s)\n' "$label" "$m" "$(echo "$m - $alone" | bc)" \
      "$c" "$(echo "$c - $alone_cpu" | bc)"
  done
done
echo "load after: $(load_line)"
