#!/usr/bin/env bash
# Builds one or both triplets: scripts/build.sh [x86_64|i686|all]. Build folders: build/<triplet>.
# Installs packages and dependencies first when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
which=${1:-all}
bash scripts/install-packages.sh
bash scripts/bootstrap-deps.sh

build_one() { # arch, tests on/off
  local arch=$1 tests=$2
  if [ ! -f "build/$arch/CMakeCache.txt" ]; then
    cmake -S . -B "build/$arch" -G Ninja -DCMAKE_TOOLCHAIN_FILE="cmake/toolchain-$arch.cmake" \
          -DVARNHOLT_BUILD_TESTS="$tests" >/dev/null
  fi
  cmake --build "build/$arch" -j "$(nproc)"
}
case "$which" in
  x86_64) build_one x86_64 ON ;;
  i686)   build_one i686 OFF ;;
  all)    build_one x86_64 ON; build_one i686 OFF ;;
  *) echo "usage: $0 [x86_64|i686|all]" >&2; exit 2 ;;
esac
