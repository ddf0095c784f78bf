#!/usr/bin/env bash
# Builds everything and runs every test: once as shipped, once under
# AddressSanitizer and UndefinedBehaviorSanitizer, and the threaded
# subsystems once more under ThreadSanitizer; then the fuzz targets
# (clang, libFuzzer) for a bounded time each.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install_deps.sh
jobs=$(nproc)
export ZYL_REGISTRY_ROOT="$PWD/build-tests/registry"

run() {  # dir, ctest label filter, cmake options...
  local dir=$1 labels=$2; shift 2
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 600 ${labels:+-L "$labels"}
}

run build-tests "" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run build-asan "" -DCMAKE_BUILD_TYPE=Debug -DZYL_SANITIZE=address,undefined -DZYL_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1 \
  run build-tsan "^(core|host|platform|entropy|crypto|integrity|diskalgs)$" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYL_SANITIZE=thread -DZYL_BUILD_BENCH=OFF
CC=clang-14 CXX=clang++-14 ASAN_OPTIONS=detect_leaks=1 \
  run build-fuzz fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYL_FUZZ=ON -DZYL_BUILD_BENCH=OFF
