#!/usr/bin/env bash
# Times whole runs of `brimly_inspector ADDR --print-url` against a live node inspector beside
# `curl -s http://ADDR/json` on the same endpoint, and prints the ratio of the medians.
# Both are one process start and one loopback exchange, so the ratio should stay near 1.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-200}
binary=${BINARY:-build/release/inspector/src/main/brimly_inspector}
if [ ! -x "$binary" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target brimly_inspector >/dev/null
fi

log=$(mktemp)
node --inspect=127.0.0.1:0 -e 'setInterval(() => {}, 1000)' 2>"$log" &
node_pid=$!
trap 'kill $node_pid 2>/dev/null; rm -f "$log" "$log.json"' EXIT
for _ in $(seq 100); do grep -q 'Debugger listening' "$log" && break; sleep 0.05; done
addr=$(sed -n 's#.*ws://\([^/]*\)/.*#\1#p' "$log" | head -n1)
echo "node inspector at $addr; $runs runs each"

hyperfine -N --warmup 20 --runs "$runs" --export-json "$log.json" \
  "$binary $addr --print-url" "curl -s http://$addr/json" >/dev/null
node -e '
  const r = require(process.argv[1]).results;
  const med = x => { const s = [...x.times].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
  const [launcher, curl] = r.map(med);
  console.log(`median brimly_inspector --print-url: ${(launcher * 1e3).toFixed(3)} ms`);
  console.log(`median curl -s /json:                ${(curl * 1e3).toFixed(3)} ms`);
  console.log(`ratio (target <= 1.2):               ${(launcher / curl).toFixed(3)}`);
' "$log.json"
