#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Safe to run again: apt skips what is
# there, and the sources/architecture edits are made only once.
set -euo pipefail

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"

# deb-src is needed for the libraries Debian ships no mingw build of (lua5.2, curl, libwebp, 7zip,
# wxwidgets3.2 for nanosvg); wine32 needs the i386 architecture.
need_update=0
sources=/etc/apt/sources.list.d/debian.sources
if [ -f "$sources" ] && ! grep -q '^Types:.*deb-src' "$sources"; then
  $SUDO sed -i 's/^Types: deb$/Types: deb deb-src/' "$sources"
  need_update=1
fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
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
if [ ${#missing[@]} -gt 0 ] || [ $need_update -eq 1 ]; then
  $SUDO apt-get update -qq
fi
if [ ${#missing[@]} -gt 0 ]; then
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
echo "packages: ok"
