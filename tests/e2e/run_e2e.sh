#!/bin/sh
# Runs the end-to-end tests under a private X server (xvfb-run), whatever the caller's display.
set -eu
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" /usr/bin/python3 "$(dirname "$0")/launcher_e2e.py" "$@"
