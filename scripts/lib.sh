# Sourced by the scripts that check the built program from outside (test-windows.sh,
# test-package.sh) and by the benchmarks that measure the packaged and Windows builds, from the
# repository's root, after setting script_name (the prefix of their messages). Gives them $jobs,
# a scratch folder $work and a pids array, all ended and removed when the script exits.

jobs=$(nproc)
work=$(mktemp -d)
pids=()
trap end_session EXIT

fail() { echo "$script_name: $*" >&2; exit 1; }

# Exactly these lines, or the difference.
expect_same() {
  local what=$1 expected=$2 actual=$3
  if [ "$actual" != "$expected" ]; then
    echo "$script_name: $what differs" >&2
    diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") >&2 || true
    exit 1
  fi
}

# node on loopback (PORT, or a free one when empty), its script keeping it alive; sets node_err,
# ws_target and address once its inspector listens.
start_node() {
  local name=$1 port=${2:-0}
  command -v node >/dev/null 2>&1 || fail "node is not installed"
  node_err=$work/node.$name.err
  node --inspect=127.0.0.1:"$port" -e 'setInterval(() => {}, 1000)' 2>"$node_err" >/dev/null </dev/null &
  pids+=($!)
  local url=""
  for _ in $(seq 200); do
    url=$(grep -o 'ws://127\.0\.0\.1:[0-9]*/[0-9a-f-]*' "$node_err" | head -n 1 || true)
    [ -n "$url" ] && break
    sleep 0.1
  done
  [ -n "$url" ] || fail "node did not start its inspector"
  ws_target=${url#ws://}
  address=${ws_target%%/*}
}

# The three lines a successful run prints for $ws_target (with FRONTEND, that address with {ws}
# replaced), then "status 0".
expected_lines() {
  local frontend=${1:-"http://devtools.localhost/js_app.html?ws={ws}&experiments=true&v8only=true"}
  printf '%s\n' "brimly_inspector: ws target  = $ws_target" \
    "brimly_inspector: devtools   = ${frontend//\{ws\}/$ws_target}" \
    "brimly_inspector: (frontend is embedded; override with BRIMLY_INSPECTOR_FRONTEND)" \
    "status 0"
}

# An X server of its own (it never resets when its last client leaves); exports DISPLAY.
start_xvfb() {
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 3>"$work/display" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -n 1 "$work/display")"
  unset WAYLAND_DISPLAY
}

# Wine for the Windows build: the toolchain, Wine and the WebView2 SDK installed, the host's
# bundle tool that the windows preset names, and the environment every run under Wine shares.
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
windows_setup() {
  bash scripts/setup.sh --windows
  # Wine mangles non-ASCII arguments under the C locale.
  export LC_ALL=C.UTF-8 WINEDEBUG=-all WINEPREFIX="$PWD/build/wine-prefix"
  # No .NET or HTML engine in the prefix: nothing needs them, and Wine would offer to fetch them.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # The bundle generator runs on this machine: the host build's tool.
  [ -f build/dev/build.ninja ] || cmake --preset dev
  cmake --build --preset dev -j "$jobs" --target brimly_bundle_tool
  cmake --preset windows
}

# One persistent Wine server for every run of the session, so that each start takes a fraction
# of a second. Start the X server first: Wine's desktop process stays on the display it first
# found for as long as the server runs. end_session ends it.
wine_session_start() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot --init >/dev/null 2>&1 || true
    "$wineserver" -w
  fi
  "$wineserver" -p || true  # already running is fine
  # The first program of a server session starts Wine's services, which inherit its streams and
  # keep them open: let that happen here, not on a pipe that someone is reading.
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
}
# Without this Wine's background services hold the prefix (and ctest's pipes) for minutes.
wine_session_end() { "$wineserver" -k 2>/dev/null || true; }

# Ends what the caller started and removes its scratch folder.
end_session() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wine_session_end
  rm -rf "$work"
}
