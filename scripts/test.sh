#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the libFuzzer targets for
# a bounded time, then the whole CTest suite (unit tests, the executable black-box, and the
# tests against real PipeWire, Avahi and D-Bus daemons that the tests start themselves).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh test
jobs=$(nproc)

# Tests on, also where scripts/run.sh configured the build without them.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARON_TESTS=ON >/dev/null
cmake --build build -j"$jobs"

bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"

ctest --test-dir build --output-on-failure -j"$jobs"
