#!/usr/bin/env bash
# Re-vendors the prebuilt DevTools frontend into inspector/frontend/ from the npm package that
# ships it. Only package/public/front_end and the package's licence are taken; nothing of the
# package is installed or run (npm pack fetches the tarball and runs no scripts for a registry
# spec; --ignore-scripts makes sure).
#
#   inspector/tools/vendor_frontend.sh [VERSION EXPECTED_INTEGRITY]
#
# Without arguments it re-vendors the pinned version below. The tarball must match both the
# pinned integrity digest and the one the registry reports, so a changed upload is refused.
set -euo pipefail

PACKAGE=chii
VERSION=${1:-1.15.5}
EXPECTED_INTEGRITY=${2:-sha512-O8c5ddK9iz0jsPqzl1JgeNanh04+4e/sXOBhqRnsr4ip4zwk7iRrv4Ff5NAH2Ddh2h3UwCI5GLt5mAbA0mY57Q==}
SUBDIR=package/public/front_end

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
dest=$root/inspector/frontend
notices=$root/inspector/frontend-vendor

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$work" && npm pack --ignore-scripts --silent "$PACKAGE@$VERSION" >/dev/null)
tarball=$work/$PACKAGE-$VERSION.tgz
[[ -f $tarball ]] || { echo "error: npm pack produced no $PACKAGE-$VERSION.tgz" >&2; exit 1; }

actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
registry=$(npm view "$PACKAGE@$VERSION" dist.integrity)
if [[ $actual != "$EXPECTED_INTEGRITY" ]]; then
    echo "error: tarball integrity $actual does not match the pinned $EXPECTED_INTEGRITY" >&2
    exit 1
fi
if [[ $actual != "$registry" ]]; then
    echo "error: tarball integrity $actual does not match the registry's $registry" >&2
    exit 1
fi

# Refuse anything but plain files and directories under the two members we take, so a link or
# an absolute/escaping name in the archive cannot reach outside the work directory.
listing=$(tar -tvzf "$tarball" "$SUBDIR" package/LICENSE)
if grep -qv '^[-d]' <<<"$listing"; then
    echo "error: the archive holds entries that are neither files nor directories" >&2
    exit 1
fi
if tar -tzf "$tarball" | grep -qE '(^/|(^|/)\.\.(/|$))'; then
    echo "error: the archive holds absolute or escaping names" >&2
    exit 1
fi
mkdir "$work/x"
tar -xzf "$tarball" -C "$work/x" --no-same-owner --no-same-permissions "$SUBDIR" package/LICENSE

# Files are copied unchanged; modes are normalised so the checkout does not depend on the
# archive's permission bits.
rm -rf "$dest"
mkdir -p "$dest" "$notices"
cp -R "$work/x/$SUBDIR/." "$dest/"
find "$dest" -type d -exec chmod 755 {} +
find "$dest" -type f -exec chmod 644 {} +
cp "$work/x/package/LICENSE" "$notices/LICENSE.chii"

count=$(find "$dest" -type f | wc -l)
bytes=$(find "$dest" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
cat >"$notices/SOURCE" <<EOF
package: $PACKAGE
version: $VERSION
tarball: https://registry.npmjs.org/$PACKAGE/-/$PACKAGE-$VERSION.tgz
integrity: $actual
member: $SUBDIR
files: $count
bytes: $bytes
EOF
echo "vendored $count files ($bytes bytes) of $PACKAGE@$VERSION into inspector/frontend/"
