#!/usr/bin/env bash
# Starts or stops the test run's own virtual X display.
#   virtual-display.sh start|stop BUILD_DIR
# start writes the display's name to BUILD_DIR/virtual-display, which
# tools/wine-run uses for the test programs, so that window tests need no
# display of the user's and never show on it. Without Xvfb nothing is started
# and the programs use $DISPLAY.
set -euo pipefail
action=$1 build=$2
state=$build/virtual-display

stop_display() {
  if [ -f "$state.pid" ]; then kill "$(cat "$state.pid")" 2>/dev/null || true; fi
  rm -f "$state" "$state.pid"
}

start_display() {
  stop_display
  command -v Xvfb >/dev/null || { echo "no Xvfb: window tests use \$DISPLAY"; return; }
  for number in $(seq 100 299); do
    [ -e "/tmp/.X$number-lock" ] && continue
    Xvfb ":$number" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    local pid=$!
    for _ in $(seq 100); do
      [ -S "/tmp/.X11-unix/X$number" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    if kill -0 "$pid" 2>/dev/null && [ -S "/tmp/.X11-unix/X$number" ]; then
      echo "$pid" >"$state.pid"
      echo ":$number" >"$state"
      echo "virtual display :$number"
      return
    fi
  done
  echo "could not start a virtual display" >&2
  exit 1
}

case $action in
  start) start_display ;;
  stop) stop_display ;;
  *) echo "usage: $0 start|stop BUILD_DIR" >&2; exit 2 ;;
esac
