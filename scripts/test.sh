#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs every test: the dev and the sanitizer builds, the
# Windows build under Wine, the Debian package and the Windows zip, and a short fixed run of each
# fuzzer under ASan.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=$(nproc)
fuzz_seconds=${BRIMLY_FUZZ_SECONDS:-30}

for preset in dev asan; do
  echo "== $preset: configure and build"
  cmake --preset "$preset"
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
done

bash scripts/test-windows.sh
bash scripts/test-package.sh

echo "== fuzz: ${fuzz_seconds}s per target"
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs"
for fuzzer in build/fuzz/inspector/fuzz/*_fuzz; do
  name=$(basename "$fuzzer" _fuzz)
  work=$(mktemp -d)
  cp -r "inspector/fuzz/corpus/$name/." "$work/"
  # A crash or an abort makes the fuzzer exit non-zero, and with it this script.
  "$fuzzer" -max_total_time="$fuzz_seconds" -print_final_stats=1 "$work" 2>&1 | tail -n 12
  rm -rf "$work"
done
echo "== all tests passed"
