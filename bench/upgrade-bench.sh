#!/usr/bin/env bash
# The installation's runs (fresh, over the same version, a failed upgrade, v1 -> v2, a quiet
# uninstall, a small version fresh and over the large v1) beside those of an earlier commit: packs the bench payloads (payload-bench.sh's "mixed"
# and a v2 of it), builds VarnholtSetupBench of this tree and of the commit with each, then runs
# bench/upgrade_bench.py, which says what it measures and how. The commit is checked out in a
# worktree under the build folder and built there (without tests), unless EARLIER_SRC names a
# checkout of it whose build/x86_64 folder is configured already.
# Usage: bench/upgrade-bench.sh COMMIT [build folder, default build/x86_64] [rounds, default 7]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
commit=${1:?usage: upgrade-bench.sh COMMIT [build folder] [rounds]}
build=$(cd "${2:-$here/build/x86_64}" && pwd)
runs=${3:-7}
[ -d "$build/resources/payload" ] || { echo "build the product first (scripts/build.sh x86_64)" >&2; exit 1; }

name=$(git -C "$here" rev-parse --short "$commit")
if [ -n "${EARLIER_SRC:-}" ]; then
  src=$(cd "$EARLIER_SRC" && pwd)
  ebuild=$src/build/x86_64
  [ "$(git -C "$src" rev-parse --short HEAD)" = "$name" ] || { echo "$src is not at $name" >&2; exit 1; }
else
  src=$build/bench-earlier/$name/src
  ebuild=$build/bench-earlier/$name/build
  [ -d "$src" ] || git -C "$here" worktree add --detach "$src" "$commit" >/dev/null
fi
if [ ! -f "$ebuild/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$ebuild" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-x86_64.cmake" \
        -DVARNHOLT_BUILD_TESTS=OFF >/dev/null
fi

python3 "$here/bench/payload_bench.py" prepare "$build" mixed
python3 - "$here/bench" "$build" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import upgrade_bench
upgrade_bench.prepare_v2(sys.argv[2])
PY
work=$build/bench-payload/upgrade
mkdir -p "$work"
build_setup() { # source, build folder, payload, copy to
  cmake -S "$1" -B "$2" -DVARNHOLT_BENCH_PAYLOAD="$3" >/dev/null
  cmake --build "$2" -j "${JOBS:-$(nproc)}" --target VarnholtSetupBench >/dev/null
  cp "$2/bench/VarnholtSetupBench.exe" "$4"
}
for v in v1 v2; do
  payload=$build/bench-payload/mixed/APP.7Z
  [ "$v" = v2 ] && payload=$build/bench-payload/mixed-v2/APP.7Z
  build_setup "$here" "$build" "$payload" "$work/this-$v.exe"
  build_setup "$src" "$ebuild" "$payload" "$work/$name-$v.exe"
done
# The small version: each build's own installer, carrying the product's few files.
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target VarnholtSetup >/dev/null
cp "$build/qvoinstaller/VarnholtSetup.exe" "$work/this-small.exe"
cmake --build "$ebuild" -j "${JOBS:-$(nproc)}" --target VarnholtSetup >/dev/null
cp "$ebuild/qvoinstaller/VarnholtSetup.exe" "$work/$name-small.exe"
# What each carries, as its build staged it (the programs differ from build to build).
rm -rf "$work/this-small.tree" "$work/$name-small.tree"
cp -r "$build/resources/payload" "$work/this-small.tree"
cp -r "$ebuild/resources/payload" "$work/$name-small.tree"
# The bench payload of payload-bench.sh stays the one this build's bench target carries.
cmake -S "$here" -B "$build" -DVARNHOLT_BENCH_PAYLOAD="$build/bench-payload/mixed/APP.7Z" >/dev/null
[ -f "$build/wineprefix/.varnholt-ready" ] || "$build/wine-run.sh" cmd /c exit 0 </dev/null >/dev/null 2>&1
exec python3 "$here/bench/upgrade_bench.py" "$build" "$name" "$runs"
