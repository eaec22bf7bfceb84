#!/bin/sh
# Runs the command on the X server the caller provides (scripts/test-windows.sh keeps one for the
# whole Wine session), or on one of its own when there is none.
if [ -n "${DISPLAY:-}" ]; then exec "$@"; fi
exec xvfb-run -a "$@"
