#!/usr/bin/env bash
# The packages' sizes: the Debian package (and what it installs) and the Windows zip, as CPack
# makes them from the release and the Windows builds. Builds what it measures.
set -euo pipefail
cd "$(dirname "$0")/.."
script_name=package_figures
source scripts/lib.sh
# The package build's times are the last commit's, as test-package.sh builds it.
export_source_date_epoch

{
  cmake --preset release
  cmake --build --preset release -j "$jobs" --target brimly_inspector brimly_window_gtk brimly_package_docs
  cpack --preset deb
  windows_setup
  cmake --build --preset windows -j "$jobs" --target brimly_inspector
  cpack --preset windows
} >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
deb=build/packages/brimly-inspector_${version}-1_amd64.deb
zip=build/packages/brimly-inspector-${version}-win64.zip
size=$(stat -c %s "$deb")
echo "[ figure ] $(basename "$deb"): $size bytes ($(( size / 1024 )) KiB), installed $(dpkg-deb -f "$deb" Installed-Size) KiB"
size=$(stat -c %s "$zip")
echo "[ figure ] $(basename "$zip"): $size bytes ($(( size / 1024 )) KiB)"
