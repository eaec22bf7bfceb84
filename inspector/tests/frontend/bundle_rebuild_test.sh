#!/usr/bin/env bash
# The build step inside a real ninja build: a scratch project embeds a copy of the fixture, and
# the table must follow every change, addition and removal while an unchanged folder rebuilds
# nothing. Digests are checked against coreutils' sha256sum.
#
#   bundle_rebuild_test.sh SOURCE_ROOT BUNDLE_TOOL CMAKE NINJA CXX
set -euo pipefail
source_root=$1 tool=$2 cmake=$3 ninja=$4 cxx=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/frontend
cp -R "$source_root/inspector/tests/frontend/fixture" "$src"
# Names a Windows checkout could not hold, so they are made here rather than committed.
printf 'quoted\n' >"$src/quo\"te.txt"
printf 'star\n' >"$src/st*r.txt"

mkdir "$work/project"
cat >"$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(bundle_probe CXX ASM)
set(CMAKE_CXX_STANDARD 23)
include("$source_root/inspector/tools/bundle/frontend_bundle.cmake")
add_library(lookup INTERFACE)
target_sources(lookup INTERFACE "$source_root/inspector/src/frontend/bundle.cpp")
target_include_directories(lookup INTERFACE "$source_root/inspector/src")
brimly_add_frontend_bundle(probe_bundle DIRECTORY "$src" LOOKUP lookup)
add_executable(probe "$source_root/inspector/tests/frontend/bundle_probe.cpp")
target_link_libraries(probe PRIVATE probe_bundle_records)
CMAKE

fail() { echo "FAIL: $*" >&2; exit 1; }

# What the table must say: every file with its size and an independent digest, in byte order.
expected() {
    (cd "$src" && find . -type f -printf '%P\n' | LC_ALL=C sort | while IFS= read -r f; do
        printf '%s\t%s\t%s\n' "$f" "$(stat -c %s -- "$f")" "$(sha256sum <"$f" | cut -d' ' -f1)"
    done)
}
build() { "$ninja" -C "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "build: $1"; }; }
check_table() {
    diff <(expected) <("$work/build/probe") >&2 || fail "table after: $1"
}
dry_run() { "$ninja" -C "$work/build" -n; }
check_idle() {
    [[ $(dry_run) == *'no work to do'* ]] || fail "a rebuild did work after: $1"
}
check_regenerates() {
    [[ $(dry_run) == *'Generating frontend bundle'* ]] || fail "no regeneration after: $1"
}

"$cmake" -S "$work/project" -B "$work/build" -G Ninja -DCMAKE_MAKE_PROGRAM="$ninja" \
    -DCMAKE_CXX_COMPILER="$cxx" -DBRIMLY_BUNDLE_TOOL="$tool" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; fail "configure"; }
build "first build"
check_table "first build"
check_idle "first build"

sleep 1  # whole-second file times must move
printf 'abcd' >"$src/abc.txt"
check_regenerates "growing a file"
build "growing a file"
check_table "growing a file"
check_idle "growing a file"

printf 'abce' >"$src/abc.txt"
check_regenerates "changing a file in place"
build "changing a file in place"
check_table "changing a file in place"

mkdir -p "$src/new/deeper"
printf 'new\n' >"$src/new/deeper/added.js"
check_regenerates "adding a nested file"
build "adding a nested file"
check_table "adding a nested file"
check_idle "adding a nested file"

rm "$src/a/b/c/deep.txt"
check_regenerates "removing a file"
build "removing a file"
check_table "removing a file"

mv "$src/B.txt" "$src/C.txt"
check_regenerates "renaming a file"
build "renaming a file"
check_table "renaming a file"
check_idle "renaming a file"

# A name the lookup could never match fails the build instead of vanishing from the table.
printf 'x' >"$src/back\\slash.txt"
if "$ninja" -C "$work/build" >"$work/build.log" 2>&1; then fail "a backslash in a name was accepted"; fi
grep -q 'holds a backslash' "$work/build.log" || { cat "$work/build.log" >&2; fail "backslash error text"; }
rm "$src/back\\slash.txt"
build "removing the bad name"
check_table "removing the bad name"
echo "bundle rebuild: ok"
