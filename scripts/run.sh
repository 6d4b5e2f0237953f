#!/usr/bin/env bash
# Installs what is needed, builds the receiver and runs it in the foreground with the
# given options (for example: scripts/run.sh --name "Kitchen PC").
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target velmaron-receiver velmaron-test-sender
exec build/velmaron-receiver "$@"
