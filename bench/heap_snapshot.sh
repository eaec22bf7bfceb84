#!/usr/bin/env bash
# A heap snapshot of a real node process (about 50 MB of live objects, bench/heap_snapshot_target.js)
# taken by a scripted frontend (bench/heap_snapshot_client.mjs) over node's own WebSocket and
# through the program's protocol hub (brimly_hub_host, the hub as the program starts it), the two
# connections open side by side and used in turns: seconds from HeapProfiler.takeHeapSnapshot to
# its answer, every addHeapSnapshotChunk parsed on the way, median of each and the median of
# the per-round ratios (hub over direct).
# Usage: bench/heap_snapshot.sh [build folder, default build/release]
#   BRIMLY_BENCH_RUNS (default 9), BRIMLY_BENCH_NODE (a node of 22 or later for the client, for
#   its WebSocket; default /opt/brimly-node-network/bin/node, else node on PATH)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
build=$(realpath "${1:-build/release}")
host=$build/bench/brimly_hub_host
[ -x "$host" ] || fail "no $host: build the bench target brimly_hub_host"
runs=${BRIMLY_BENCH_RUNS:-9}
client_node=${BRIMLY_BENCH_NODE:-/opt/brimly-node-network/bin/node}
[ -x "$client_node" ] || client_node=$(command -v node)
echo "load before: $(load_line)"

start_node target 127.0.0.1:0 bench/heap_snapshot_target.js
# The hub's page address, then it runs until its standard input (this pipe) ends.
mkfifo "$work/host_in"
"$host" "$ws_target" <"$work/host_in" >"$work/host_out" 2>"$work/host_err" & pids+=($!)
exec 7>"$work/host_in"
for _ in $(seq 100); do [ -s "$work/host_out" ] && break; sleep 0.05; done
page=$(head -n 1 "$work/host_out")
[ -n "$page" ] || fail "the hub did not start: $(cat "$work/host_err")"

"$client_node" bench/heap_snapshot_client.mjs "$runs" "ws://$ws_target" "ws://$page" >"$work/runs"
exec 7>&-
awk '$1 == "direct" { print $2 }' "$work/runs" >"$work/direct"
awk '$1 == "hub" { print $2 }' "$work/runs" >"$work/hub"
paste "$work/direct" "$work/hub" | awk '{ print $2 / $1 }' >"$work/ratio"
read -r _ _ chunks bytes < <(head -n 1 "$work/runs")
printf 'heap snapshot of %.1f MB in %d chunks, median of %d (seconds)\n' "$(echo "$bytes / 1000000" | bc -l)" "$chunks" "$runs"
printf '  direct %.3f  hub %.3f  ratio %.3f (median of the rounds'"'"' ratios; target <= 1.10)\n' \
  "$(median <"$work/direct")" "$(median <"$work/hub")" "$(median <"$work/ratio")"
printf '  direct runs: %s\n' "$(xargs printf '%.3f ' <"$work/direct")"
printf '  hub runs:    %s\n' "$(xargs printf '%.3f ' <"$work/hub")"
echo "load after: $(load_line)"
stop_node
