#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12.
set -euo pipefail
if command -v apt-get >/dev/null && [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq build-essential cmake libssl-dev libgtest-dev libgmock-dev \
    libbenchmark-dev libtomcrypt-dev pkg-config binutils iproute2 \
    clang-14 libclang-rt-14-dev nasm libunicorn-dev locales >/dev/null
fi
