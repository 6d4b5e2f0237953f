#!/usr/bin/env bash
# Installs what building and running need, builds the receiver and runs it in the foreground
# with the given options (for example: scripts/run.sh --gui, scripts/run.sh --name "Kitchen PC").
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh run
# Configuring the tests needs the test set, so they (and the test sender among them) are
# built only where it is installed already (scripts/test.sh installs it).
tests=OFF
targets=(velmaron-receiver)
if [ -z "$(bash scripts/install-deps.sh --missing test)" ]; then
  tests=ON
  targets+=(velmaron-test-sender)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARON_TESTS="$tests" >/dev/null
cmake --build build -j"$(nproc)" --target "${targets[@]}"
exec build/velmaron-receiver "$@"
