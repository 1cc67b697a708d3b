#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The window without any display: --help and --version answer, a run says in one line what is
# missing and exits 1, never Qt's abort. Usage: no-display.sh <quillmere>
set -u
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@"; }
failed=0
check() {  # what, expected code, expected pattern, code, text
  if [ "$4" != "$2" ] || ! grep -q -e "$3" <<<"$5"; then
    echo "FAIL $1: exit $4 (want $2), output: $5"
    failed=1
  else
    echo "ok $1"
  fi
}
out=$(run "$1" --help 2>&1); check "--help" 0 "--history" $? "$out"
out=$(run "$1" -h 2>&1); check "-h" 0 "--version" $? "$out"
out=$(run "$1" --version 2>&1); check "--version" 0 "^quillmere 2\.0\.0\.2$" $? "$out"
out=$(run "$1" 2>&1); code=$?
check "no display" 1 "DISPLAY.*WAYLAND_DISPLAY.*quillmere-cli" $code "$out"
[ "$(grep -c . <<<"$out")" = 1 ] || { echo "FAIL no display: not one line"; failed=1; }
out=$(run "$1" --history 2>&1); check "--history, no display" 1 "quillmere-cli" $? "$out"
exit $failed
