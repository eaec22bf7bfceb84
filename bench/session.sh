# Sourced by the benchmarks that open windows.

# descendants PID: the pid and every process below it.
descendants() {
  ps -e -o pid=,ppid= | awk -v root="$1" '{ parent[$1] = $2 } END {
    for (p in parent) { q = p; while (q != "" && q != root && q in parent && q != 1) q = parent[q]; if (q == root) print p }
    print root }' | sort -u
}

# tree_kill PID: ends a process and everything below it.
tree_kill() { local p; for p in $(descendants "$1"); do kill "$p" 2>/dev/null || true; done; }

# start_scratch: a scratch folder $work and a pids array; at exit every process in pids is ended
# with everything below it, and the folder removed.
start_scratch() {
  work=$(mktemp -d)
  pids=()
  trap 'for p in "${pids[@]}"; do tree_kill "$p"; done; sleep 0.5; rm -rf "$work"' EXIT
}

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

# free_port: a loopback port nothing listens on now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# start_session SCREEN: an X server (Xvfb, screen SCREEN such as 1280x800x24, on a random display
# number) and a session bus of their own; then the environment a window of the program runs in
# there: DISPLAY, the bus, no accessibility bridge, data folders under $work, no Wayland and no
# frontend template. Sets $display.
start_session() {
  display=:$((100 + RANDOM % 400))
  # -noreset: Xvfb would otherwise reset whenever its last client goes, the readiness check
  # included, and a reset that fails ends the server.
  Xvfb "$display" -nolisten tcp -noreset -screen 0 "$1" >/dev/null 2>&1 & pids+=($!)
  dbus-daemon --session --nofork --print-address=3 3>"$work/bus" >/dev/null 2>&1 & pids+=($!)
  for _ in $(seq 100); do [ -s "$work/bus" ] && xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
  export DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus") NO_AT_BRIDGE=1
  export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
  unset WAYLAND_DISPLAY BRIMLY_INSPECTOR_FRONTEND
}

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
  echo "nginx did not start" >&2; return 1
}
