#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again: apt skips what is
# there, and the sources/architecture edits are made only once.
set -euo pipefail

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# Another apt or dpkg may hold the package manager's locks for minutes: a second CI run started at
# the same time, or the machine installing its updates in the background. Each call below waits for
# them, up to VARNHOLT_APT_LOCK_WAIT seconds (10 minutes) in all, saying what it waits for, instead
# of failing at once. A call that fails because a lock is held is made again a few seconds later:
# apt's own DPkg::Lock::Timeout would cover dpkg's lock only, silently, and `apt-get update` of apt
# 2.6 does not wait for the lock of the package lists with it (it ends with exit code 100 at once).
lock_wait=${VARNHOLT_APT_LOCK_WAIT:-600}
lock_deadline=$(( $(date +%s) + lock_wait ))
lock_refused='Could not get lock|Unable to lock|Unable to acquire the dpkg frontend lock|lock was locked by another process'
with_package_lock() { # <command>...: runs it, again while it fails because a lock is held
  local err rc line said=""
  err=$(mktemp)
  while :; do
    rc=0
    "$@" 2>"$err" || rc=$?
    if [ $rc -ne 0 ] && grep -qE "$lock_refused" "$err" && [ "$(date +%s)" -lt "$lock_deadline" ]; then
      line=$(grep -m 1 -E "$lock_refused" "$err")
      if [ "$line" != "$said" ]; then
        # On stderr: the install's own output goes to /dev/null.
        echo "packages: waiting up to $(( lock_deadline - $(date +%s) )) s more for the package manager's lock: ${line#E: }" >&2
        said=$line
      fi
      sleep 5
      continue
    fi
    [ $rc -eq 0 ] || { [ "$said" = "" ] || echo "packages: gave up waiting for the package manager's lock" >&2; }
    cat "$err" >&2
    rm -f "$err"
    return $rc
  done
}
apt_get() { # <apt-get arguments>...
  with_package_lock $SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=0 "$@"
}

# deb-src is needed for the libraries Debian ships no mingw build of (lua5.2, curl, libwebp, 7zip,
# wxwidgets3.2 for nanosvg); wine32 needs the i386 architecture.
need_update=0
sources=/etc/apt/sources.list.d/debian.sources
if [ -f "$sources" ] && ! grep -q '^Types:.*deb-src' "$sources"; then
  $SUDO sed -i 's/^Types: deb$/Types: deb deb-src/' "$sources"
  need_update=1
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  with_package_lock $SUDO dpkg --add-architecture i386
  need_update=1
fi

packages=(
  # build
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix cmake ninja-build dpkg-dev
  libz-mingw-w64-dev libspdlog-dev libfmt-dev libstb-dev libgtest-dev
  gcc-multilib lua5.2
  # run and test
  wine64 wine32:i386 qemu-user-static xvfb xauth fonts-wine fonts-liberation fonts-wqy-microhei
  7zip webp imagemagick python3 openssl x11-apps x11-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# VARNHOLT_PACKAGES_REFRESH=1 reads the package lists again even when nothing is missing.
if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ] || [ "${VARNHOLT_PACKAGES_REFRESH:-0}" = 1 ]; then
  apt_get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "packages: ok"
