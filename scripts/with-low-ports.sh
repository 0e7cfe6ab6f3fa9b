#!/usr/bin/env bash
# Runs a test that must bind a port below 1024 (syslog's UDP 514): as root directly, otherwise in a user
# and network namespace of its own, where the caller may bind any port on a loopback of its own.
# The namespace's loopback also gets a documentation address (192.0.2.1, never sent to): name lookups
# that ask for configured addresses only (AI_ADDRCONFIG) find nothing on a bare loopback.
set -euo pipefail
if [ "$(id -u)" -eq 0 ]; then
  exec "$@"
fi
exec unshare --user --map-root-user --net sh -c \
  'ip link set lo up && ip addr add 192.0.2.1/32 dev lo && exec "$@"' sh "$@"
