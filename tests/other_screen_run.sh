#!/usr/bin/env bash
# Runs the positions test's 800 x 600 case on a screen of that size: a Xvfb and a Wine prefix of its
# own, because a Wine virtual desktop changes the screen size for every later program of its prefix.
# tests/other_screen_run.sh BUILD/positions_test.exe
set -euo pipefail
test_exe=$1
tools=$(cd "$(dirname "$0")/../tools" && pwd)
build=$(cd "$(dirname "$test_exe")" && pwd)
export WIMZEL_WINEPREFIX=$build/wineprefix-800x600
# Wine's menu builder would write menus and file types into the user's home: it stays off.
export WINEDLLOVERRIDES=winemenubuilder.exe=d
log=$build/other_screen_run.log
trap 'WINEPREFIX=$WIMZEL_WINEPREFIX wineserver -k >/dev/null 2>&1 || true' EXIT
# Output goes to a file: Wine's background services would keep a pipe open after the test ends.
status=0
xvfb-run -a -s "-screen 0 800x600x24 -nolisten tcp" \
  "$tools/wine-run" "$test_exe" --gtest_filter='FullRun.OtherScreenSizeHasItsOwnSnapshot' >"$log" 2>&1 || status=$?
cat "$log"
if [ "$status" -ne 0 ]; then exit "$status"; fi
# A skip would mean the screen was not 800 x 600 after all.
grep -q '^\[  PASSED  \] 1 test' "$log" && ! grep -q 'SKIPPED' "$log"
