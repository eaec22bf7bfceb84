#!/usr/bin/env bash
# Times whole runs of `brimly_inspector ADDR --print-url` against a live node inspector beside
# `curl -s http://ADDR/json` on the same endpoint, and prints the ratio of the medians.
# Both are one process start and one loopback exchange, so the ratio should stay near 1.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh
runs=${RUNS:-200}
binary=${BINARY:-build/release/inspector/src/main/brimly_inspector}
if [ ! -x "$binary" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target brimly_inspector >/dev/null
fi

start_node curl
echo "node inspector at $address; $runs runs each"

hyperfine -N --warmup 20 --runs "$runs" --export-json "$work/runs.json" \
  "$binary $address --print-url" "curl -s http://$address/json" >/dev/null
node -e '
  const r = require(process.argv[1]).results;
  const med = x => { const s = [...x.times].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
  const [launcher, curl] = r.map(med);
  console.log(`median brimly_inspector --print-url: ${(launcher * 1e3).toFixed(3)} ms`);
  console.log(`median curl -s /json:                ${(curl * 1e3).toFixed(3)} ms`);
  console.log(`ratio (target <= 1.2):               ${(launcher / curl).toFixed(3)}`);
' "$work/runs.json"
