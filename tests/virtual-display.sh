#!/usr/bin/env bash
# Starts or stops the test run's own virtual X display, an xvfb-run server.
#   virtual-display.sh start|stop BUILD_DIR
# start writes the display's name and authority file to BUILD_DIR/virtual-display,
# which tools/wine-run hands to the test programs: window tests need no display
# of the user's and never show on it. Without xvfb-run nothing is started and
# the programs use $DISPLAY.
set -euo pipefail
action=$1 build=$2
state=$build/virtual-display

# Ends the command that keeps the display, so that xvfb-run itself stops the
# server and removes its folder in /tmp; the whole group only if it hangs.
stop_display() {
  if [ -f "$state.pid" ]; then
    local group keeper
    group=$(sed -n 1p "$state.pid") keeper=$(sed -n 2p "$state.pid")
    # A display left by a run that was killed may be gone already.
    [ -z "$keeper" ] || kill "$keeper" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$group" 2>/dev/null || break
      sleep 0.05
    done
    kill -- "-$group" 2>/dev/null || true
  fi
  rm -f "$state" "$state.pid" "$state.keeper"
}

start_display() {
  stop_display
  command -v xvfb-run >/dev/null || { echo "no xvfb-run: window tests use \$DISPLAY"; return; }
  # The server lives as long as the command it runs: one that records the
  # display and waits. Its own session, so that stop can end the whole group.
  setsid xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    sh -c 'echo $$ >"$1.keeper" && printf "%s\n%s\n" "$DISPLAY" "$XAUTHORITY" >"$1.new" && mv "$1.new" "$1" && exec sleep 86400' \
    sh "$state" </dev/null >/dev/null 2>&1 &
  echo $! >"$state.pid"
  for _ in $(seq 200); do
    if [ -f "$state" ]; then
      cat "$state.keeper" >>"$state.pid"
      echo "virtual display $(head -n 1 "$state")"
      return
    fi
    sleep 0.05
  done
  stop_display
  echo "could not start a virtual display" >&2
  exit 1
}

case $action in
  start) start_display ;;
  stop) stop_display ;;
  *) echo "usage: $0 start|stop BUILD_DIR" >&2; exit 2 ;;
esac
