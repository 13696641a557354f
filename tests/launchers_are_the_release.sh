#!/usr/bin/env bash
# The launchers the tests start are the release's bytes, and the programs the tests run are 32-bit ones:
# tests/launchers_are_the_release.sh RELEASE_FOLDER TEST_FOLDER LAUNCHER.exe...
set -euo pipefail
release=$1
tests=$2
shift 2
status=0
for exe in "$@"; do
  if cmp -s "$release/$exe" "$tests/$exe"; then
    echo "$tests/$exe: the same bytes as $release/$exe (sha256 $(sha256sum "$release/$exe" | cut -c1-16)...)"
  else
    echo "$tests/$exe differs from $release/$exe"
    status=1
  fi
done
# Every program in the test folder is a 32-bit one, as objdump reads its PE header.
i386=()
for exe in "$tests"/*.exe; do
  format=$(LC_ALL=C i686-w64-mingw32-objdump -f "$exe" | sed -n 's/.*file format //p')
  if [ "$format" = pei-i386 ]; then
    i386+=("$(basename "$exe")")
  else
    echo "$exe: $format, not a 32-bit program"
    status=1
  fi
done
echo "32-bit programs (pei-i386) in $tests: ${i386[*]}"
exit $status
