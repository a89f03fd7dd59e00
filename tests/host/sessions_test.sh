#!/usr/bin/env bash
# Two Wine sessions on one build folder: the inner one must run its command (a server already
# runs for the prefix) and must leave the server, and the outer session's program, running when
# it ends first.
# Usage: sessions_test.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$1
session="$2/scripts/wine-session"
"$session" "$build" bash -c '
  session=$1
  build=$2
  wine cmd /c "ping -n 6 127.0.0.1 >nul" </dev/null >/dev/null 2>&1 &
  outer=$!
  sleep 1
  "$session" "$build" wine cmd /c exit 7 </dev/null >/dev/null 2>&1
  inner=$?
  if [ "$inner" -ne 7 ]; then
    echo "FAILED: the inner session gave exit $inner instead of its command'"'"'s 7"
    exit 1
  fi
  if ! kill -0 "$outer" 2>/dev/null; then
    echo "FAILED: the inner session stopped the outer session'"'"'s program"
    exit 1
  fi
  wait "$outer"
  echo "1 passed, 0 failed"
' _ "$session" "$build"
