#!/usr/bin/env bash
# Runs a command in a private network namespace with only loopback up, so that several
# receivers (each needs UDP port 45333) can be tried side by side on one machine.
# Needs root (or unprivileged user namespaces). Example: scripts/isolated.sh ctest --test-dir build
set -euo pipefail
exec unshare --net -- sh -c 'ip link set lo up && exec "$@"' isolated "$@"
