#!/usr/bin/env bash
# This kernel cannot exec 32-bit Linux binaries, and wine32 re-executes itself: register an i386
# user-mode emulator with binfmt_misc (as root) so that 32-bit Windows programs can run at all.
#
# The emulator is qemu-i386 from Debian's bookworm-backports (QEMU 10), not bookworm's own 7.2: under
# 7.2 a 32-bit Wine process with a window and a few waiting threads dies within a minute (a stray
# SIGSEGV or an illegal instruction inside the emulator, or a thread ending the process with a
# garbage exit code), and each process start takes about 50 s. The package is fetched by apt through
# a private source list (signature and hashes checked against Debian's keyring), unpacked into the
# dependency cache and registered from there; the system's own apt configuration is left alone.
set -euo pipefail
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"

DEPS=${VARNHOLT_DEPS:-$HOME/.cache/varnholt-deps}
qemu_dir=$DEPS/qemu-user
emulator=$qemu_dir/bin/qemu-i386

fetch_emulator() {
  local apt_dir=$qemu_dir/apt work
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$qemu_dir/bin"
  echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-backports main" \
    > "$apt_dir/sources.list"
  local apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
                     -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
                     -o "APT::Sandbox::User=root" -qq)
  apt-get "${apt_options[@]}" update
  work=$(mktemp -d)
  (cd "$work" && apt-get "${apt_options[@]}" download qemu-user/bookworm-backports)
  local deb; deb=$(ls "$work"/qemu-user_*.deb)
  dpkg-deb -x "$deb" "$work/root"
  install -m 755 "$work/root/usr/bin/qemu-i386" "$emulator.new"
  mv "$emulator.new" "$emulator"
  echo "qemu-user $(dpkg-deb -f "$deb" Version)" > "$qemu_dir/version"
  rm -rf "$work"
}

if [ ! -x "$emulator" ]; then
  echo "i386 emulation: fetching qemu-user from bookworm-backports"
  fetch_emulator
fi

if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
  $SUDO mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
fi
entry=/proc/sys/fs/binfmt_misc/qemu-i386
# Another emulator registered under the same name (bookworm's qemu-user-static) is replaced.
if [ -e "$entry" ] && ! grep -qx "interpreter $emulator" "$entry"; then
  echo -1 | $SUDO tee "$entry" >/dev/null
fi
if [ ! -e "$entry" ]; then
  printf '%s' ":qemu-i386:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$emulator:F" \
    | $SUDO tee /proc/sys/fs/binfmt_misc/register >/dev/null
fi
echo "i386 emulation: $(grep interpreter "$entry") ($(cat "$qemu_dir/version" 2>/dev/null || echo unknown))"
