#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a test program in a network namespace of its own (just loopback), so that binding UDP
# port 1500 cannot collide with anything else on the host. Without root it runs in the host's
# namespace and says so; tests that need the port then skip.
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1; then
  exec unshare --net sh -c 'ip link set lo up && exec "$0" "$@"' "$@"
fi
echo "own-net: not root, running in the shared network namespace" >&2
QUILLMERE_SHARED_NET=1 exec "$@"
