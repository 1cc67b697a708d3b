#!/usr/bin/env bash
# The caption of the real window under a virtual X server. Usage: caption.sh <quillmere>
set -u
if ! command -v xvfb-run >/dev/null || ! command -v xwininfo >/dev/null; then
  echo "SKIPPED: needs xvfb-run and xwininfo"
  exit 77
fi
unset QT_QPA_PLATFORM
exec xvfb-run -a -s "-screen 0 800x600x24" bash -c '
  "$1" & pid=$!
  name=
  for _ in $(seq 100); do
    name=$(xwininfo -root -tree | grep -o "\"Quillmere[^\"]*\"" | head -n 1)
    [ -n "$name" ] && break
    sleep 0.1
  done
  kill "$pid"
  wait "$pid" 2>/dev/null
  echo "caption: $name"
  [ "$name" = "\"Quillmere Version 2.0.0.2\"" ]
' caption "$1"
