#!/usr/bin/env bash
# Two release builds of the last commit, from two checkouts in two folders (other names, other
# lengths, other checkout times), give the same program, window module and Debian package byte
# for byte: the bundle's file times stop at the commit's time (SOURCE_DATE_EPOCH, Debian's
# reproducible-builds convention), the package's times are that time, and no build path is
# compiled in. Uncommitted changes are not part of what it builds.
#
# Usage: scripts/test-reproducible.sh [COMMIT]   (default HEAD; BRIMLY_JOBS caps the build jobs)
set -euo pipefail
cd "$(dirname "$0")/.."
script_name=reproducible
source scripts/lib.sh
command -v git >/dev/null 2>&1 || fail "needs git"
commit=$(git rev-parse --verify "${1:-HEAD}^{commit}")

# The files compared, relative to a checkout.
outputs=(build/release/inspector/src/main/brimly_inspector
         build/release/inspector/src/main/libbrimly_inspector-gtk.so)

build_checkout() {  # folder
  git clone -q --no-checkout . "$1"
  git -C "$1" checkout -q --detach "$commit"
  # What cmake derives from the checkout alone, as a package build without the variable does.
  (cd "$1" && env -u SOURCE_DATE_EPOCH bash -c "
    cmake --preset release &&
    cmake --build --preset release -j '$jobs' --target brimly_inspector brimly_window_gtk brimly_package_docs &&
    cpack --preset deb") >"$1.log" 2>&1 || { tail -n 30 "$1.log" >&2; fail "the build in $1 failed"; }
}

echo "== reproducible: two checkouts of ${commit:0:12}"
first=$work/first/brimly_inspector
second=$work/a-second-checkout/src
mkdir -p "$(dirname "$first")" "$(dirname "$second")"
build_checkout "$first"
sleep 1  # whole-second file times: the second checkout's differ
build_checkout "$second"

deb=$(cd "$first" && ls build/packages/*.deb)
differ=()
for file in "${outputs[@]}" "$deb"; do
  [ -f "$first/$file" ] && [ -f "$second/$file" ] || fail "a build made no $file"
  if cmp -s "$first/$file" "$second/$file"; then
    echo "same: $file ($(sha256sum <"$first/$file" | cut -c1-16)...)"
  else
    differ+=("$file")
    echo "DIFFERENT: $file ($(cmp "$first/$file" "$second/$file" | head -n 1))"
  fi
done
[ "${#differ[@]}" = 0 ] || fail "two builds of one commit differ: ${differ[*]}"
echo "== reproducible: passed"
