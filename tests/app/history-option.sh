#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `quillmere --history` opens the History window beside the main one, under a virtual X server;
# --help names the option. Usage: history-option.sh <quillmere>
set -u
if ! QT_QPA_PLATFORM=offscreen "$1" --help | grep -q -- '--history'; then
  echo "--help does not name --history"
  exit 1
fi
if ! command -v xvfb-run >/dev/null || ! command -v xwininfo >/dev/null; then
  echo "SKIPPED: needs xvfb-run and xwininfo"
  exit 77
fi
unset QT_QPA_PLATFORM
exec xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  "$1" --history & pid=$!
  windows=
  for _ in $(seq 100); do
    windows=$(xwininfo -root -tree | grep -o -e "\"History\"" -e "\"Quillmere Version[^\"]*\"" | sort -u)
    [ "$(echo "$windows" | grep -c .)" -eq 2 ] && break
    sleep 0.1
  done
  kill "$pid"
  wait "$pid" 2>/dev/null
  echo "windows: $windows"
  [ "$(echo "$windows" | grep -c .)" -eq 2 ]
' history-option "$1"
