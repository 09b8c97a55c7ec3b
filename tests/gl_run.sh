#!/usr/bin/env bash
# Runs one test program that needs OpenGL on a virtual X display of its own
# (Xvfb with Mesa's software rasteriser), with the xcb platform. Without
# xvfb-run the program runs as it is, on the offscreen platform, where its GL
# tests report themselves skipped.
#
#   gl_run.sh PROGRAM ARGS...
set -u
if ! command -v xvfb-run >/dev/null 2>&1; then
  export QT_QPA_PLATFORM=offscreen
  exec "$@"
fi
export QT_QPA_PLATFORM=xcb
# xvfb-run -a takes the first display number without a lock file; starting
# the search at a random number keeps parallel test runs from racing for the
# same one.
exec xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 640x480x24 -nolisten tcp" "$@"
