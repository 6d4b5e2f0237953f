#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test: the libFuzzer targets for
# a bounded time, then the whole CTest suite (unit tests, the executable black-box, and the
# tests against real PipeWire, Avahi and D-Bus daemons that the tests start themselves).
set -euo pipefail
cd "$(dirname "$0")/.."

# Every test process makes a network and a mount namespace of its own
# (tests/support/private_host.hpp). Where it may not, no test can run: say so before
# installing or building anything.
if ! denied=$(unshare --net --mount true 2>&1); then
  echo "$0: the tests need network and mount namespaces of their own, and making them is not" \
    "allowed here ($denied); run them as root (sudo scripts/test.sh) or in a container allowed" \
    "to make namespaces" >&2
  exit 1
fi

bash scripts/install-deps.sh test
jobs=$(nproc)

# Tests on, also where scripts/run.sh configured the build without them.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMARON_TESTS=ON >/dev/null
cmake --build build -j"$jobs"

bash scripts/fuzz.sh "${FUZZ_SECONDS:-20}"

ctest --test-dir build --output-on-failure -j"$jobs"
