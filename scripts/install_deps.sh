#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12.
#
# Another installer at work (unattended upgrades, a second build) holds the
# package manager's locks: apt-get waits up to `lock_wait` seconds for the
# dpkg lock, and for the package lists' lock, which apt-get update does not
# wait for by itself, the update is tried again until then.
set -euo pipefail
lock_wait=600

update_lists() {
  local deadline=$((SECONDS + lock_wait)) out
  until out=$(LC_ALL=C apt-get -o DPkg::Lock::Timeout="$lock_wait" update -qq 2>&1); do
    if [[ $out != *"Could not get lock"* ]] || ((SECONDS >= deadline)); then
      printf '%s\n' "$out" >&2
      return 1
    fi
    sleep 2
  done
  [ -z "$out" ] || printf '%s\n' "$out"
}

if command -v apt-get >/dev/null && [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  update_lists
  apt-get -o DPkg::Lock::Timeout="$lock_wait" install -y -qq build-essential cmake libssl-dev libgtest-dev \
    libgmock-dev libbenchmark-dev libtomcrypt-dev pkg-config binutils iproute2 \
    clang-14 libclang-rt-14-dev nasm libunicorn-dev gdb locales >/dev/null
fi
