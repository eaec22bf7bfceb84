# Sourced by every script that runs the built program from outside: the test runs
# (test-windows.sh, test-package.sh) and the benchmarks in bench/, from the repository's root.
# One way to start each thing they share: a scratch folder, node, an X server with a session of its
# own, nginx serving the frontend, Chromium, Wine; and the small measuring helpers.
#
# Sourcing it gives $jobs, a scratch folder $work and a pids array: at exit every process in pids
# is ended with everything below it, and the folder removed. Messages are prefixed with
# $script_name (by default the script's own name).

script_name=${script_name:-$(basename "$0" .sh)}
# Build jobs: every core unless BRIMLY_JOBS says otherwise (on a machine shared with others).
jobs=${BRIMLY_JOBS:-$(nproc)}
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

# setup_tools PACKAGE...: the test tools and these Debian packages installed (quiet when they are).
setup_tools() { bash scripts/setup.sh "$@" >/dev/null; }

# program_path [PATH] [PRESET]: PATH made absolute, or the program of the PRESET build (release).
program_path() { realpath "${1:-build/${2:-release}/inspector/src/main/brimly_inspector}"; }

# export_source_date_epoch: SOURCE_DATE_EPOCH for a package build (Debian's reproducible-builds
# convention), unless the caller has set one: the last commit's time, or without git the time of
# the top CMakeLists.txt, as cmake/source_date_epoch.cmake takes it.
export_source_date_epoch() {
  if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || stat -c %Y CMakeLists.txt)
  fi
  export SOURCE_DATE_EPOCH
}

# load_line: the machine's load, for a benchmark's first and last line.
load_line() { echo "$(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"; }

# --- processes

# descendants PID: the pid and every process below it.
descendants() {
  ps -e -o pid=,ppid= | awk -v root="$1" '{ parent[$1] = $2 } END {
    for (p in parent) { q = p; while (q != "" && q != root && q in parent && q != 1) q = parent[q]; if (q == root) print p }
    print root }' | sort -u
}

# tree_kill PID: ends a process and everything below it.
tree_kill() { local p; for p in $(descendants "$1"); do kill "$p" 2>/dev/null || true; done; }

# free_port: a loopback port nothing listens on now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# --- lines and numbers

# stamp: each line of standard input with the wall-clock time it arrived (the clock the
# program's timing lines use).
stamp() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }

# line_time FILE TEXT: the arrival time of the first stamped line holding TEXT, once it is there
# (two minutes at most).
line_time() {
  for _ in $(seq 12000); do
    local t; t=$(grep -m1 -F "$2" "$1" 2>/dev/null | cut -d' ' -f1 || true)
    [ -n "$t" ] && { echo "$t"; return 0; }
    sleep 0.01
  done
  echo "never saw \"$2\" in $1" >&2; return 1
}

# median: the median of the numbers on standard input, one a line.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# kib FILE KEY: the number after KEY in a /proc file such as status or smaps_rollup (0 when the
# file or the key is gone).
kib() { awk -v key="$2" '$1 == key { print $2; found = 1 } END { if (!found) print 0 }' "$1" 2>/dev/null || echo 0; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

# cpu_ticks PID...: user + system clock ticks of these processes, summed; $hz ticks a second.
hz=$(getconf CLK_TCK)
cpu_ticks() {
  local total=0 t p
  for p in "$@"; do
    t=$(awk '{ print $14 + $15 }' "/proc/$p/stat" 2>/dev/null || echo 0); total=$((total + t))
  done
  echo "$total"
}

# --- node

# start_node NAME [INSPECT [ARGUMENT...]]: node --inspect=INSPECT (default 127.0.0.1:0, a port
# the system picks) running ARGUMENTs (default a script that only stays alive), its standard
# error stamped line by line into $node_err. Once its inspector listens sets node_pid, ws_target
# (without ws://), address (host:port) and node_port; adds its pid.
start_node() {
  local name=$1 inspect=${2:-127.0.0.1:0}
  shift $(($# < 2 ? $# : 2))
  [ "$#" -gt 0 ] || set -- -e 'setInterval(() => {}, 1000)'
  command -v node >/dev/null 2>&1 || fail "node is not installed"
  node_err=$work/node.$name.err
  : >"$node_err"
  node --inspect="$inspect" "$@" 2> >(stamp >"$node_err") >/dev/null </dev/null &
  node_pid=$!
  pids+=("$node_pid")
  local url=""
  for _ in $(seq 400); do
    url=$(grep -o 'ws://127\.0\.0\.1:[0-9]*/[0-9a-f-]*' "$node_err" | head -n 1 || true)
    [ -n "$url" ] && break
    # A node that has ended (a port taken, a bad argument) says why: no use waiting on.
    kill -0 "$node_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$url" ]; then
    sleep 0.1  # its last lines through the stamping
    # node's own words, without the arrival stamps.
    cut -d' ' -f2- "$node_err" >&2
    fail "node did not start its inspector"
  fi
  ws_target=${url#ws://}
  address=${ws_target%%/*}
  node_port=${address##*:}
}

# stop_node: ends the node start_node last started.
stop_node() { kill "$node_pid" 2>/dev/null || true; wait "$node_pid" 2>/dev/null || true; }

# The three lines a successful run prints for $ws_target (with FRONTEND, that address with {ws}
# replaced), then "status 0".
expected_lines() {
  local frontend=${1:-"http://devtools.localhost/js_app.html?ws={ws}&experiments=true&v8only=true"}
  printf '%s\n' "brimly_inspector: ws target  = $ws_target" \
    "brimly_inspector: devtools   = ${frontend//\{ws\}/$ws_target}" \
    "brimly_inspector: (frontend is embedded; override with BRIMLY_INSPECTOR_FRONTEND)" \
    "status 0"
}

# --- the display and the desktop session

# start_display [SCREEN]: an X server of its own (Xvfb, SCREEN such as 1280x800x24, the default)
# on a display number it picks free itself; exports DISPLAY, sets $display.
start_display() {
  # -noreset: Xvfb would otherwise reset whenever its last client goes, a readiness check
  # included, and a reset that fails ends the server.
  Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 "${1:-1280x800x24}" 3>"$work/display" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "Xvfb did not start"
  display=":$(head -n 1 "$work/display")"
  export DISPLAY=$display
  unset WAYLAND_DISPLAY
}

# start_session [SCREEN]: start_display, and a session bus of its own; then the environment a
# window of the program runs in there: the bus, no accessibility bridge, data, cache,
# configuration and runtime folders under $work, no frontend template. Nothing of it is shared
# with another session running beside (a test suite, another benchmark): the bus listens in
# $work, and what it starts on demand (the accessibility bus, which would otherwise sit in
# ~/.cache/at-spi for every session of the user) finds its runtime and cache folders there too.
start_session() {
  start_display "$@"
  export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  dbus-daemon --session --nofork --address="unix:path=$work/bus.socket" --print-address=3 3>"$work/bus" \
    >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [ -s "$work/bus" ] && break; sleep 0.1; done
  [ -s "$work/bus" ] || fail "dbus-daemon did not start"
  export DBUS_SESSION_BUS_ADDRESS=$(head -n 1 "$work/bus") NO_AT_BRIDGE=1
  unset BRIMLY_INSPECTOR_FRONTEND
}

# --- the same frontend in a browser

# start_frontend_server DIR: nginx (Debian's nginx-light), one process in the foreground, serving
# DIR on a free loopback port, as a browser is given the frontend. Sets $http_port; adds its pid.
start_frontend_server() {
  mkdir -p "$work/nginx"
  local nginx_pid
  for _ in $(seq 20); do
    http_port=$((20000 + RANDOM % 30000))
    cat >"$work/nginx/nginx.conf" <<EOF
daemon off; master_process off; worker_processes 1;
pid $work/nginx/pid; error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  include /etc/nginx/mime.types; default_type application/octet-stream;
  access_log off; sendfile on; tcp_nopush on; tcp_nodelay on;
  client_body_temp_path $work/nginx; proxy_temp_path $work/nginx; fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx; scgi_temp_path $work/nginx;
  server { listen 127.0.0.1:$http_port; root $1; }
}
EOF
    nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" 2>/dev/null & nginx_pid=$!
    for _ in $(seq 50); do
      curl -sf -o /dev/null "http://127.0.0.1:$http_port/js_app.html" && { pids+=("$nginx_pid"); return 0; }
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$nginx_pid" 2>/dev/null || true
  done
  fail "nginx did not start"
}

# chromium_command PROFILE: in cmd, Debian's Chromium showing the frontend from
# start_frontend_server for $ws_target as an 800 x 600 app window, with a fresh profile in
# $work/PROFILE and nothing of its own running in the background.
chromium_command() {
  # As root Chromium needs --no-sandbox.
  cmd=("$(command -v chromium)" --no-sandbox --user-data-dir="$work/$1" --no-first-run
    --no-default-browser-check --disable-background-networking --disable-default-apps
    --disable-extensions --disable-sync --disable-component-update --password-store=basic
    --window-size=800,600
    "--app=http://127.0.0.1:$http_port/js_app.html?ws=$ws_target&experiments=true&v8only=true")
}

# --- Wine

# Wine for the Windows build: the toolchain, Wine and the WebView2 SDK installed, the windows
# preset configured, and the environment every run under Wine shares.
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
windows_setup() {
  bash scripts/setup.sh --windows
  # Wine mangles non-ASCII arguments under the C locale.
  export LC_ALL=C.UTF-8 WINEDEBUG=-all WINEPREFIX="$PWD/build/wine-prefix"
  # No .NET or HTML engine in the prefix: nothing needs them, and Wine would offer to fetch them.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  # The preset builds the bundle generator for this machine itself (build/windows/host).
  cmake --preset windows
}

# One persistent Wine server for every run of the session, so that each start takes a fraction
# of a second. Start the X server first: Wine's desktop process stays on the display it first
# found for as long as the server runs. end_session ends it.
wine_started=""
wine_session_start() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot --init >/dev/null 2>&1 || true
    "$wineserver" -w
  fi
  "$wineserver" -p || true  # already running is fine
  wine_started=yes
  # The first program of a server session starts Wine's services, which inherit its streams and
  # keep them open: let that happen here, not on a pipe that someone is reading.
  "$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
}
# Without this Wine's background services hold the prefix (and ctest's pipes) for minutes. Only
# the server this script started: another prefix's belongs to someone else.
wine_session_end() { [ -z "$wine_started" ] || "$wineserver" -k 2>/dev/null || true; }

# Ends what the caller started, everything below it included, and removes its scratch folder.
end_session() {
  local p
  for p in "${pids[@]}"; do tree_kill "$p"; done
  wine_session_end
  # The processes' last writes into the folder.
  [ "${#pids[@]}" = 0 ] || sleep 0.5
  rm -rf "$work"
}
