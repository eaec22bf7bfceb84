#!/usr/bin/env bash
# Installs what building, running and testing brimly_inspector needs on Debian 12 (run as root).
# Quick when everything is already there: apt-get runs only for missing packages.
# Usage: setup.sh [--windows] [extra Debian packages...]
#   --windows: also the Windows build's toolchain, Wine to test it, and the WebView2 SDK.
set -euo pipefail

windows=""
if [ "${1:-}" = "--windows" ]; then
  windows=yes
  shift
fi

packages=(
  # build
  g++ cmake ninja-build pkg-config
  libssl-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  # the protocol hub's WebSocket library (Boost.Beast and Asio, header-only)
  libboost1.81-dev
  # the web view's process sandbox runs on these
  bubblewrap xdg-dbus-proxy
  # tests and benchmarks
  googletest libgtest-dev libbenchmark-dev nodejs
  xvfb dbus libx11-dev libxtst-dev
  clang-16 libclang-rt-16-dev
  curl hyperfine
  # the Debian package: CPack's dependency list, Debian's checker, the man page's rendering
  dpkg-dev file lintian man-db groff-base
)
if [ -n "$windows" ]; then packages+=(g++-mingw-w64-x86-64-posix wine64); fi
if [ "$#" -gt 0 ]; then packages+=("$@"); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# nodejs may come from another repository under the same name; any node on PATH will do.
if command -v node >/dev/null 2>&1; then
  missing=("${missing[@]/nodejs}")
fi
missing=($(printf '%s\n' "${missing[@]}" | grep -v '^$' || true))

if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The Windows build also needs the WebView2 SDK, which comes from NuGet, not from Debian.
if [ -n "$windows" ]; then bash "$(dirname "$0")/webview2-sdk.sh"; fi
