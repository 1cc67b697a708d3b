#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The caption of the real window under a virtual X server. Usage: caption.sh <quillmere>
#
# Xvfb picks a free display itself and names it once it takes connections (-displayfd), so
# parallel runs neither collide on a display number nor start the window too early.
set -u
if ! command -v Xvfb >/dev/null || ! command -v xwininfo >/dev/null; then
  echo "SKIPPED: needs Xvfb and xwininfo"
  exit 77
fi
unset QT_QPA_PLATFORM
dir=$(mktemp -d)
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 100); do
  [ -s "$dir/display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
if ! [ -s "$dir/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$(head -n 1 "$dir/display")"
# And a client must get through before the window tries.
for _ in $(seq 100); do
  xwininfo -root >/dev/null 2>&1 && break
  sleep 0.1
done

"$1" &
pid=$!
name=
for _ in $(seq 100); do
  name=$(xwininfo -root -tree | grep -o "\"Quillmere[^\"]*\"" | head -n 1)
  [ -n "$name" ] && break
  # A window that could not start says why on its own; no point in waiting for it.
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
echo "caption: $name"
[ "$name" = "\"Quillmere Version 2.0.0.2\"" ]
