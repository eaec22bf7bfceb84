#!/usr/bin/env bash
# A heap snapshot of a real node process (about 50 MB of live objects, bench/heap_snapshot_target.js)
# taken by a scripted frontend (bench/heap_snapshot_client.mjs) over node's own WebSocket and
# through the program's protocol hub (brimly_hub_host: the hub as the program starts it), the
# connections open side by side and used in turns: seconds from HeapProfiler.takeHeapSnapshot to
# its answer, every addHeapSnapshotChunk parsed on the way; the median of each and the median of
# the per-round ratios to the direct connection.
# Usage: bench/heap_snapshot.sh [brimly_hub_host, default the release build's]
#   BRIMLY_BENCH_RUNS (default 9), BRIMLY_BENCH_PARSE=0 (the chunks counted, not parsed: what
#   is left is node's making of the snapshot and the transport), BRIMLY_BENCH_BASELINE (another brimly_hub_host, such as an
#   older build's, as a third connection in the rounds), BRIMLY_BENCH_NODE (a node of 22 or
#   later for the client, for its WebSocket; default /opt/brimly-node-network/bin/node, else
#   node on PATH)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
host=$(realpath "${1:-build/release/bench/brimly_hub_host}")
[ -x "$host" ] || fail "no $host: build the bench target brimly_hub_host (release preset)"
runs=${BRIMLY_BENCH_RUNS:-9}
client_node=${BRIMLY_BENCH_NODE:-/opt/brimly-node-network/bin/node}
[ -x "$client_node" ] || client_node=$(command -v node)
echo "load before: $(load_line)"

start_node target 127.0.0.1:0 bench/heap_snapshot_target.js
# start_host NAME BINARY: the hub attached to the node; prints its page address on fd 1 of the
# host, which runs until its standard input (a pipe kept open here) ends.
hubs=()
start_host() {
  mkfifo "$work/$1.in"
  "$2" "$ws_target" <"$work/$1.in" >"$work/$1.out" 2>"$work/$1.err" & pids+=($!)
  exec {fd}>"$work/$1.in"
  for _ in $(seq 100); do [ -s "$work/$1.out" ] && break; sleep 0.05; done
  [ -s "$work/$1.out" ] || fail "the hub did not start: $(cat "$work/$1.err")"
  hubs+=("$1=ws://$(head -n 1 "$work/$1.out")")
}
names=(direct hub)
start_host hub "$host"
if [ -n "${BRIMLY_BENCH_BASELINE:-}" ]; then start_host baseline "$(realpath "$BRIMLY_BENCH_BASELINE")"; names+=(baseline); fi

"$client_node" bench/heap_snapshot_client.mjs "$runs" "ws://$ws_target" "${hubs[@]}" >"$work/runs"
for name in "${names[@]}"; do awk -v n="$name" '$1 == n { print $2 }' "$work/runs" >"$work/$name"; done
read -r _ _ chunks bytes < <(head -n 1 "$work/runs")
# Parsed, the bytes are the snapshot's; counted, the chunk messages' as node sent them.
printf 'heap snapshot in %d chunks, %.1f MB %s, median of %d (seconds; target: hub / direct <= 1.10)\n' \
  "$chunks" "$(echo "$bytes / 1000000" | bc -l)" \
  "$([ "${BRIMLY_BENCH_PARSE:-1}" = 0 ] && echo "of chunk messages, counted, not parsed" || echo "of snapshot, each chunk parsed")" "$runs"
for name in "${names[@]}"; do
  if [ "$name" = direct ]; then
    printf '  %-8s %.3f            (runs: %s)\n' "$name" "$(median <"$work/$name")" "$(xargs printf '%.3f ' <"$work/$name")"
  else
    paste "$work/direct" "$work/$name" | awk '{ print $2 / $1 }' >"$work/$name.ratio"
    printf '  %-8s %.3f  ratio %.3f  (runs: %s)\n' "$name" "$(median <"$work/$name")" "$(median <"$work/$name.ratio")" \
      "$(xargs printf '%.3f ' <"$work/$name")"
  fi
done
echo "load after: $(load_line)"
stop_node
