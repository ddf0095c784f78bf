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

# The leak checker of GCC 12 and clang 14 takes a dynamic TLS block that
# malloc happened to place 16 bytes past a page boundary for one with a
# pre-2.19 glibc header, reads the words before it as a range and dies
# scanning it at exit ("Tracer caught signal 11"). Tests that dlopen the
# module hit that now and then. Without the interceptor the blocks are
# still found, through the thread's DTV, as the ordinary heap blocks they
# are today.
asan_options=detect_leaks=1:intercept_tls_get_addr=0

run build-tests "" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=$asan_options:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run build-asan "" -DCMAKE_BUILD_TYPE=Debug -DZYL_SANITIZE=address,undefined -DZYL_BUILD_BENCH=OFF
TSAN_OPTIONS=halt_on_error=1 \
  run build-tsan "^(core|host|platform|entropy|crypto|integrity|diskalgs)$" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYL_SANITIZE=thread -DZYL_BUILD_BENCH=OFF
CC=clang-14 CXX=clang++-14 ASAN_OPTIONS=$asan_options \
  run build-fuzz fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYL_FUZZ=ON -DZYL_BUILD_BENCH=OFF
