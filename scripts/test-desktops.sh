#!/usr/bin/env bash
# The desktops the window tests run on, side by side.
#
# A window case takes the activation, the keyboard focus and the pointer of the display it runs on,
# and many also take the product's registry keys, its mutex and its install folder. Two such cases
# in one Wine session disturb each other, so each runs on a desktop of its own: an X display with a
# Wine prefix, and so a wineserver, of its own. Every desktop is a copy of the build folder's
# prefix (made fresh each time, ~1.3 GB and a few seconds each) on a private Xvfb; the build
# folder's prefix itself, on the caller's display, stays with the cases that need no desktop, which
# run side by side in it. So a desktop case is the only case in its Wine session, and wine-run.sh
# may end whatever an earlier case left running there. Every session, the build folder's prefix's
# included, is begun here (begin_session).
#
#   scripts/test-desktops.sh start <build folder> <count>
#       needs DISPLAY and a ready prefix in <build folder>/wineprefix. Writes
#       <build folder>/desktops/resources.json, the list CTest hands the desktops out by, and
#       <id>.env per desktop, which wine-run.sh reads.
#   scripts/test-desktops.sh stop <build folder>
#       ends the sessions and X servers of the desktops (the build folder's prefix's session and the
#       caller's display are the caller's to end).
set -euo pipefail

action=${1:?usage: $0 start|stop <build folder> [count]}
build=$(cd "${2:?usage: $0 start|stop <build folder> [count]}" && pwd)
desktops=$build/desktops

stop_desktops() {
  [ -d "$desktops" ] || return 0
  local env id
  for env in "$desktops"/*.env; do
    [ -f "$env" ] || continue
    id=$(basename "$env" .env)
    WINEPREFIX=$desktops/$id/wineprefix /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
    if [ -f "$desktops/$id/xvfb.pid" ]; then
      kill "$(cat "$desktops/$id/xvfb.pid")" >/dev/null 2>&1 || true
      rm -f "$desktops/$id/xvfb.pid"
    fi
  done
  rm -f "$desktops"/*.env "$desktops/resources.json"
}

# Starts a private Xvfb on a free display number (Xvfb picks it); prints "<pid> <number>".
start_xvfb() {
  local pid number
  exec 7< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "$!")
  read -r pid <&7
  read -r number <&7
  exec 7<&-
  echo "$pid $number"
}

# Begins a desktop's Wine session for the suite: a persistent wineserver, the session's services and
# its desktop window process, all detached from our output.
#  - `wineserver -p` beside a running server changes nothing, and that one ends a few seconds after
#    its last program, so a session still lingering is awaited first; each program then starts in
#    about half a second instead of four (a new session starts its services first).
#  - Services and the desktop process inherit the output of the program that starts them. Started
#    by a test case, they would hold its output open, and CTest would wait for them: the desktop
#    process lives while any window of the session does, which made single cases last minutes.
#    The desktop process started here stays for the whole session.
begin_session() { # <prefix> <display>
  local prefix=$1 display=$2
  export WINEPREFIX=$prefix VARNHOLT_WINEPREFIX=$prefix DISPLAY=$display WINEDEBUG=-all
  timeout 60 /usr/lib/wine/wineserver -w || { /usr/lib/wine/wineserver -k; /usr/lib/wine/wineserver -w; }
  /usr/lib/wine/wineserver -p \
    || echo "test-desktops: no persistent wineserver for $prefix: every program starts a session"
  "$build/wine-run.sh" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
  /usr/lib/wine/wine64 explorer.exe /desktop </dev/null >/dev/null 2>&1 &
}

# A desktop's prefix. Wine's own libraries and programs, most of a prefix's 1.3 GB and never written
# once the prefix is made, are hard links to the build's prefix; everything else (the registry,
# profiles, ini files, logs) is a copy of its own, so no desktop's writes reach another's. Nine full
# copies once filled a CI machine's disk in the middle of a run.
copy_prefix() { # <prefix> <copy>
  local from=$1 to=$2
  cp -a -l "$from" "$to" || return 1
  find "$to" -type f ! -iregex '.*/drive_c/windows/.*\.\(dll\|exe\|nls\|sys\|drv\|acm\|cpl\|ocx\|vxd\|tlb\|ax\|ds\|com\|msstyles\)' -print0 \
    | while IFS= read -r -d '' file; do
        cp -p -- "$file" "$file.own" && mv -f -- "$file.own" "$file" || exit 1
      done
}

start_desktops() {
  local count=${1:?count}
  local main=$build/wineprefix
  [ -n "${DISPLAY:-}" ] || { echo "test-desktops: DISPLAY is not set" >&2; return 1; }
  [ -f "$main/.varnholt-ready" ] || { echo "test-desktops: $main is not a ready prefix" >&2; return 1; }
  [ "$count" -ge 1 ] || count=1
  stop_desktops
  mkdir -p "$desktops"
  local id pids=() failed=0
  # The copies first, while the prefix's files are at rest; then every desktop's session.
  for ((id = 0; id < count; id++)); do
    rm -rf "$desktops/$id"
    mkdir -p "$desktops/$id"
    copy_prefix "$main" "$desktops/$id/wineprefix" &
    pids+=($!)
  done
  for id in "${pids[@]}"; do wait "$id" || failed=1; done
  [ $failed -eq 0 ] || { echo "test-desktops: the prefix could not be copied" >&2; return 1; }
  pids=()
  for ((id = 0; id < count; id++)); do
    (
      set -e
      read -r xvfb number < <(start_xvfb)
      echo "$xvfb" > "$desktops/$id/xvfb.pid"
      begin_session "$desktops/$id/wineprefix" ":$number"
      printf 'export DISPLAY=:%q VARNHOLT_WINEPREFIX=%q\n' "$number" "$desktops/$id/wineprefix" \
        > "$desktops/$id.env"
    ) &
    pids+=($!)
  done
  (begin_session "$main" "$DISPLAY") &
  pids+=($!)
  for id in "${pids[@]}"; do wait "$id" || failed=1; done
  [ $failed -eq 0 ] || { echo "test-desktops: a desktop could not be made" >&2; return 1; }

  local entries=()
  for ((id = 0; id < count; id++)); do entries+=("{\"id\": \"$id\", \"slots\": 1}"); done
  local joined
  joined=$(IFS=,; echo "${entries[*]}")
  printf '{"version": {"major": 1, "minor": 0}, "local": [{"desktops": [%s]}]}\n' "$joined" \
    > "$desktops/resources.json"
}

case "$action" in
  start) start_desktops "${3:?usage: $0 start <build folder> <count>}" ;;
  stop) stop_desktops ;;
  *) echo "usage: $0 start|stop <build folder> [count]" >&2; exit 2 ;;
esac
