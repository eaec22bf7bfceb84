#!/usr/bin/env bash
# The build step under SOURCE_DATE_EPOCH: a file time later than it is recorded as it, an earlier
# one as it is, and without the variable every time is the file's own; a value that is not a
# number stops the step.
#
#   bundle_source_date_test.sh BUNDLE_TOOL
set -euo pipefail
tool=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/frontend"
printf 'old\n' >"$work/frontend/old.txt"
printf 'new\n' >"$work/frontend/new.txt"
touch -d @1000000000 "$work/frontend/old.txt"
touch -d @2000000000 "$work/frontend/new.txt"

fail() { echo "FAIL: $*" >&2; exit 1; }
generate() {
    "$tool" --root "$work/frontend" --header "$work/table.hpp" --source "$work/table.cpp" \
        --asm "$work/content.s" --format elf
}
# "modified created" of each record, in the table's order (new.txt, old.txt).
times() { sed -n 's/^ *\([0-9]*\)ull, \([0-9]*ull\|std::nullopt\)},$/\1 \2/p' "$work/table.cpp" | sed 's/ull$//'; }

# Creation times are the checkout's (now), later than the epoch, where the file system keeps them.
SOURCE_DATE_EPOCH=1500000000 generate
mapfile -t got < <(times)
[[ ${#got[@]} == 2 ]] || fail "expected two records, got: ${got[*]}"
[[ ${got[0]} == "1500000000 1500000000" || ${got[0]} == "1500000000 std::nullopt" ]] ||
    fail "new.txt under the epoch: ${got[0]}"
[[ ${got[1]} == "1000000000 1500000000" || ${got[1]} == "1000000000 std::nullopt" ]] ||
    fail "old.txt under the epoch: ${got[1]}"

env -u SOURCE_DATE_EPOCH bash -c "$(declare -f generate); tool='$tool' work='$work' generate"
mapfile -t got < <(times)
[[ ${got[0]} == 2000000000\ * && ${got[1]} == 1000000000\ * ]] || fail "without the epoch: ${got[*]}"

if SOURCE_DATE_EPOCH=12ab generate 2>"$work/err"; then fail "a malformed SOURCE_DATE_EPOCH was accepted"; fi
grep -q 'SOURCE_DATE_EPOCH "12ab" is not a number' "$work/err" || fail "the refusal says: $(cat "$work/err")"
echo "passed"
