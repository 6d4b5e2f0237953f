#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time (seconds, $1).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}

cmake -S . -B build-fuzz -DVELMARON_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)"

for target in build-fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="build-fuzz/corpus-$name"
  mkdir -p "$corpus"
  echo "fuzzing $name for ${seconds}s"
  # The input that crashed is kept in the build folder, not in the source tree.
  "$target" -max_total_time="$seconds" -artifact_prefix="build-fuzz/$name-" "$corpus" \
    "tests/fuzz/seeds/${name#fuzz_}" > "build-fuzz/$name.log" 2>&1 \
    || { tail -n 40 "build-fuzz/$name.log"; echo "$name found a crash"; exit 1; }
  grep -E '^(#[0-9]+.*DONE|Done)' "build-fuzz/$name.log" | tail -n 2
done
