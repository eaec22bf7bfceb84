#!/usr/bin/env bash
# The packages as a user gets them. The Debian package, built by CPack from the release build:
# lintian finds no error in it, it holds exactly its files, and the program unpacked from it runs
# from that root (--print-url against a live node, and the window under Xvfb until node reports
# the debugger attached, so the window module is found in the installed layout); its man page
# renders without a warning. The Windows zip: exactly its files, and its program under Wine.
# Last, two builds of the last commit in two folders give the same binaries and package
# (test-reproducible.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

script_name=package
source scripts/lib.sh
# The package build's times are the last commit's.
export_source_date_epoch

echo "== package: release build"
cmake --preset release
# What the package installs, and nothing else: the tests and benchmarks are not packaged.
cmake --build --preset release -j "$jobs" --target brimly_inspector brimly_window_gtk brimly_package_docs
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/release/CMakeCache.txt)
[ -n "$version" ] || fail "no project version in the release build"
rm -f build/packages/*.deb build/packages/*.zip
cpack --preset deb
deb=build/packages/brimly-inspector_${version}-1_amd64.deb
[ -f "$deb" ] || fail "cpack made no $deb"

echo "== package: lintian"
lintian --fail-on error "$deb"

echo "== package: contents and dependencies"
expect_same "the package's files" "./usr/bin/brimly_inspector
./usr/lib/brimly_inspector/libbrimly_inspector-gtk.so
./usr/share/doc/brimly-inspector/changelog.Debian.gz
./usr/share/doc/brimly-inspector/copyright
./usr/share/man/man1/brimly_inspector.1.gz" "$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)"
# No maintainer scripts: `apt remove` then leaves nothing, not even an "rc" entry to purge.
expect_same "the package's control members" "./control
./md5sums" "$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -v '/$' | sort)"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in bubblewrap xdg-dbus-proxy libwebkit2gtk-4.1-0 libgtk-3-0; do
  grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
# Build-only libraries (the bundle tool's libcrypto) stay out.
if grep -Eq 'libssl|libcrypto' <<<"$depends"; then fail "Depends names a build-only library: $depends"; fi

root=$work/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/brimly_inspector
if readelf -d "$program" "$root"/usr/lib/brimly_inspector/*.so | grep -Eq 'RPATH|RUNPATH'; then
  fail "an installed binary still points into the build tree"
fi

echo "== package: the man page"
page=$root/usr/share/man/man1/brimly_inspector.1.gz
MANWIDTH=80 man --warnings -l "$page" >"$work/man.txt" 2>"$work/man.err"
[ ! -s "$work/man.err" ] || fail "man reports: $(cat "$work/man.err")"
for phrase in "brimly_inspector $version" "--print-url" "--follow" "BRIMLY_INSPECTOR_FRONTEND" "{ws}" \
              "EXIT STATUS" "~/.local/share/brimly_inspector" "~/.cache/brimly_inspector" \
              "node --inspect=127.0.0.1:9229"; do
  grep -qF -- "$phrase" "$work/man.txt" || fail "the rendered man page lacks \"$phrase\""
done

echo "== package: the unpacked program against a live node"
start_node print
out=$(env -u BRIMLY_INSPECTOR_FRONTEND "$program" --print-url "$address"; echo "status $?")
expect_same "--print-url from the unpacked package" "$(expected_lines)" "$out"

echo "== package: the unpacked program's window under Xvfb"
start_node window
start_session
"$program" "$address" >"$work/window.out" 2>"$work/window.err" &
window_pid=$!
pids+=("$window_pid")
attached=""
for _ in $(seq 1200); do
  grep -q 'Debugger attached\.' "$node_err" && attached=yes && break
  kill -0 "$window_pid" 2>/dev/null || break
  sleep 0.1
done
[ -n "$attached" ] || fail "the frontend never attached; the program wrote: $(cat "$work/window.err")"
kill -0 "$window_pid" 2>/dev/null || fail "the program ended after attaching: $(cat "$work/window.err")"
[ ! -s "$work/window.err" ] || fail "the window run wrote to standard error: $(cat "$work/window.err")"
kill "$window_pid"

# The zip needs the Windows build, whose WebView2 SDK comes through the dotnet CLI (see the
# README): without it the zip is skipped with a line, as scripts/test-windows.sh is.
if ! command -v dotnet >/dev/null 2>&1; then
  echo "== package: Windows zip skipped: no dotnet CLI to fetch the WebView2 SDK with (the README's quick start says where to get it)"
else
  echo "== package: Windows zip"
  # Both builds are no more than a check when built.
  windows_setup
  cmake --build --preset windows -j "$jobs" --target brimly_inspector
  cpack --preset windows
  zip=$PWD/build/packages/brimly-inspector-${version}-win64.zip
  [ -f "$zip" ] || fail "cpack made no $zip"
  # The WebView2 loader and its licence come with the build that installs them beside the program.
  cmake --install build/windows --prefix "$work/windows-install" >/dev/null
  top=brimly-inspector-${version}-win64
  expected_zip=("$top/LICENSE-devtools-frontend.txt" "$top/LICENSE-react-native-debugger-frontend.txt" "$top/README.txt"
                "$top/brimly_inspector.exe")
  if [ -f "$work/windows-install/bin/WebView2Loader.dll" ]; then
    expected_zip+=("$top/WebView2-LICENSE.txt" "$top/WebView2Loader.dll")
  fi
  expect_same "the zip's files" "$(printf '%s\n' "${expected_zip[@]}" | LC_ALL=C sort)" \
    "$(cmake -E tar tf "$zip" | grep -v '/$' | LC_ALL=C sort)"

  mkdir "$work/zip"
  (cd "$work/zip" && cmake -E tar xf "$zip")
  # Wine as scripts/test-windows.sh runs it.
  wine_session_start
  out=$(env -u BRIMLY_INSPECTOR_FRONTEND "$wine" "$work/zip/$top/brimly_inspector.exe" --print-url "$address" \
          </dev/null 2>"$work/wine.err"; echo "status $?")
  expect_same "--print-url from the zip under Wine" "$(expected_lines)" "$out"
fi

echo "== package: reproducible"
bash scripts/test-reproducible.sh

echo "== package: all passed"
