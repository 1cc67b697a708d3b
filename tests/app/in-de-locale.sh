#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a command under a real de_DE.UTF-8 locale, generated here into a folder of its own, so
# that the C library writes a comma too, not only Qt (which reads the name from the environment
# even where the locale is not installed). Usage: in-de-locale.sh <command> [args...]
set -u
if ! command -v localedef >/dev/null; then
  echo "SKIPPED: needs localedef and the locale sources (Debian: locales)"
  exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
# localedef exits 1 on mere warnings; what counts is the compiled locale.
localedef -i de_DE -f UTF-8 "$dir/de_DE.UTF-8" 2>"$dir/log"
if ! [ -f "$dir/de_DE.UTF-8/LC_NUMERIC" ]; then
  echo "localedef could not build de_DE.UTF-8:" >&2
  cat "$dir/log" >&2
  exit 1
fi
export LOCPATH=$dir
export LC_ALL=de_DE.UTF-8 LANG=de_DE.UTF-8
if [ "$(env printf '%.1f' 1)" != "1,0" ]; then
  echo "the C library does not write a comma under the generated de_DE.UTF-8" >&2
  exit 1
fi
"$@"
