#!/usr/bin/env bash
# Runs a test that mounts a small file system of its own (a tmpfs for a full disk): as root directly, otherwise in a
# user and mount namespace of its own, where the caller may mount a tmpfs. Where no such namespace can be made, the
# test runs as it is and its cases that need the mount are skipped.
set -euo pipefail
if [ "$(id -u)" -eq 0 ] || ! unshare --user --map-root-user --mount true 2>/dev/null; then
  exec "$@"
fi
exec unshare --user --map-root-user --mount "$@"
