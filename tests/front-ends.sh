#!/bin/sh
# SPDX-License-Identifier: MIT
# Neither front end includes a header of the other's folder: what both use lives below them.
set -eu
root=$1
status=0
for pair in "app cli" "cli app"; do
  set -- $pair
  for header in "$root/$2"/*.h; do
    name=$(basename "$header")
    if grep -ln "#include \"$name\"" "$root/$1"/*.cpp "$root/$1"/*.h 2>/dev/null; then
      echo "$1/ includes $2/$name" >&2
      status=1
    fi
  done
done
exit $status
