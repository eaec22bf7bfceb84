#!/usr/bin/env bash
# Figures of the embedded frontend that are not a loop: the build step's time over the whole
# frontend and the compile of what it generates (target: under 5 s together), and the image
# overhead, a program's size less the content bytes it embeds (target: under 2 MB). Then the
# lookup and serving benchmarks with their ratios.
#
#   bench/frontend_figures.sh [BUILD_DIR]   (default build/release; build it first with
#   cmake --build --preset release --target brimly_bundle_tool brimly_frontend_bench brimly_frontend_image_probe)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(realpath "${1:-$root/build/release}")
cd "$root"
source scripts/lib.sh
tool=$build/inspector/tools/bundle/brimly_bundle_tool
probe=$build/bench/brimly_frontend_image_probe
bench=$build/bench/brimly_frontend_bench
for f in "$tool" "$probe" "$bench"; do [[ -x $f ]] || { echo "missing $f: build the release targets first" >&2; exit 1; }; done
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt")
flags=$(sed -n 's/^CMAKE_CXX_FLAGS_RELEASE:[A-Z]*=//p' "$build/CMakeCache.txt")

now() { date +%s.%N; }
best_of() {  # best of three runs of "$@", in seconds
    local best=
    for _ in 1 2 3; do
        local t0 t1; t0=$(now); "$@" >/dev/null; t1=$(now)
        best=$(awk -v a="$best" -v b="$(awk -v x="$t0" -v y="$t1" 'BEGIN { print y - x }')" \
            'BEGIN { print (a == "" || b < a) ? b : a }')
    done
    echo "$best"
}

generate() { "$tool" --root "$root/inspector/frontend" --header "$work/frontend_bundle_table.hpp" \
    --source "$work/frontend_bundle_table.cpp" --asm "$work/frontend_bundle_content.s" --format elf \
    --depfile "$work/frontend_bundle.d"; }
compile_table() { rm -f "$work/t.o"; $cxx $flags -std=c++23 -I "$root/inspector/src" -I "$work" -c \
    "$work/frontend_bundle_table.cpp" -o "$work/t.o"; }
compile_lookup() { rm -f "$work/b.o"; $cxx $flags -std=c++23 -I "$root/inspector/src" -I "$work" -c \
    "$root/inspector/src/frontend/bundle.cpp" -o "$work/b.o"; }
assemble() { rm -f "$work/c.o"; $cxx -c "$work/frontend_bundle_content.s" -o "$work/c.o"; }

rm -f "$work"/frontend_bundle_*  # a cold generation each time: no output to keep
t_gen=$(best_of bash -c "rm -f '$work'/frontend_bundle_*; $(declare -f generate); tool='$tool' root='$root' work='$work' generate")
generate
t_table=$(best_of compile_table)
t_lookup=$(best_of compile_lookup)
t_asm=$(best_of assemble)
awk -v g="$t_gen" -v t="$t_table" -v l="$t_lookup" -v a="$t_asm" 'BEGIN {
    printf "build step: generate %.3f s, compile table %.3f s, compile lookup %.3f s, assemble content %.3f s\n", g, t, l, a
    total = g + t + l + a
    printf "build step total: %.3f s (target < 5 s: %s)\n", total, total < 5 ? "met" : "MISSED" }'

content=$(find "$root/inspector/frontend" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
size=$(stat -c %s "$probe")
strip -o "$work/probe.stripped" "$probe"
stripped=$(stat -c %s "$work/probe.stripped")
awk -v s="$size" -v st="$stripped" -v c="$content" 'BEGIN {
    printf "image: %d bytes of content; probe %d bytes (%d stripped)\n", c, s, st
    o = s - c
    printf "image overhead: %d bytes = %.3f MB (%d stripped) (target < 2 MB: %s)\n", o, o / 1e6, st - c, o < 2e6 ? "met" : "MISSED" }'

"$bench" --benchmark_min_time=0.5 "${@:2}"
