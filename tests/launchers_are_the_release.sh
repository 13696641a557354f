#!/usr/bin/env bash
# The launchers the tests start are the release's bytes, and the programs the tests run are 32-bit ones:
# tests/launchers_are_the_release.sh RELEASE_FOLDER TEST_FOLDER
set -euo pipefail
release=$1
tests=$2
status=0
for exe in Wimzel.exe Wimzel-cut.exe; do
  if cmp -s "$release/$exe" "$tests/$exe"; then
    echo "$tests/$exe: the release's bytes ($release/$exe, sha256 $(sha256sum "$release/$exe" | cut -c1-16)...)"
  else
    echo "$tests/$exe differs from $release/$exe"
    status=1
  fi
done
# Every program in the test folder: its format as objdump reads it from the PE header.
for exe in "$tests"/*.exe; do
  format=$(LC_ALL=C i686-w64-mingw32-objdump -f "$exe" | sed -n 's/.*file format //p')
  echo "$(basename "$exe"): $format"
  [ "$format" = pei-i386 ] || { echo "  not a 32-bit program"; status=1; }
done
exit $status
