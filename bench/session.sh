# Sourced by the benchmarks that open windows; uses the caller's $work folder and pids array.
# start_session SCREEN: an X server (Xvfb, screen SCREEN such as 1280x800x24, on a random display
# number) and a session bus of their own; then the environment a window of the program runs in
# there: DISPLAY, the bus, no accessibility bridge, data folders under $work, no Wayland and no
# frontend template. Sets $display.
start_session() {
  display=:$((100 + RANDOM % 400))
  Xvfb "$display" -nolisten tcp -screen 0 "$1" >/dev/null 2>&1 & pids+=($!)
  dbus-daemon --session --nofork --print-address=3 3>"$work/bus" >/dev/null 2>&1 & pids+=($!)
  for _ in $(seq 100); do [ -s "$work/bus" ] && xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
  export DISPLAY=$display DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$work/bus") NO_AT_BRIDGE=1
  export XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config"
  unset WAYLAND_DISPLAY BRIMLY_INSPECTOR_FRONTEND
}
