#!/usr/bin/env bash
# Starts or stops what a test run shares, by CTest's pre- and post-test commands.
#   test-run.sh start|stop BUILD_DIR [--wine-server]
# The run's own virtual display (BUILD_DIR/virtual-display names it to
# tools/wine-run), so that window tests need no display of the user's and never
# show on it. With --wine-server, also the build prefix's Wine server and its
# own processes, started on that display with their output going nowhere and
# kept until the run ends: otherwise the first programs of the run would hand
# them their output, and whoever reads it would wait for them as long as the
# server lives.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: $0 start|stop BUILD_DIR [--wine-server]" >&2; exit 2; }
action=$1 build=$2 server=${3:-}
tools=$(cd "$(dirname "$0")/../tools" && pwd)
state=$build/virtual-display
wine_server() { BREVON_BUILD_DIR=$build BREVON_VIRTUAL_DISPLAY_FILE=$state "$tools/wine-run" "$1"; }

case $action in
  start)
    "$tools/virtual-display" start "$state"
    if [ -n "$server" ]; then wine_server --start-server; fi ;;
  stop)
    if [ -n "$server" ]; then wine_server --stop-server || true; fi
    "$tools/virtual-display" stop "$state" ;;
  *) echo "usage: $0 start|stop BUILD_DIR [--wine-server]" >&2; exit 2 ;;
esac
