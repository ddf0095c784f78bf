#!/usr/bin/env bash
# Builds tlxqvf64.so and runs the example client against it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYL_BUILD_TESTS=OFF -DZYL_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target tlxqvf64 example_client
./build/examples/example_client ./build/tlxqvf64.so
