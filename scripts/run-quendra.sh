#!/usr/bin/env bash
# Installs what is missing, builds what changed, and starts quendra with a
# stand-in of the school's server, inside private network namespaces so
# that nothing reaches the machine's network. The windows appear on the
# user's display.
#
#   run-quendra.sh              one client and its server in a namespace of
#                               their own (scripts/quendra-session.sh);
#                               folders in build-run/session
#   run-quendra.sh classroom [N]
#                               N clients (2 or 3, default 3), each with its
#                               own server on a host of its own of the
#                               several-hosts kit (tools/hostkit.sh), all on
#                               one bridge; folders in build-run/classroom/<user>.
#                               Needs root.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=$ROOT/build-run

mode=${1:-one}
case $mode in
  one) ;;
  classroom)
    count=${2:-3}
    if [[ $count != 2 && $count != 3 ]]; then
      echo "run-quendra: a classroom has 2 or 3 clients" >&2
      exit 2
    fi
    if [ "$(id -u)" != 0 ]; then
      echo "run-quendra: the classroom needs root for its namespaces: sudo --preserve-env=DISPLAY,XAUTHORITY bash scripts/run-quendra.sh classroom" >&2
      exit 1
    fi
    ;;
  *) echo "run-quendra: usage: run-quendra.sh [classroom [2|3]]" >&2; exit 2 ;;
esac

# The windows reach the display through its socket in /tmp/.X11-unix (or
# the Wayland socket), which every network namespace shares; a display over
# TCP is out of reach there.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-quendra: no display; start it from a desktop session, or give it a virtual one: xvfb-run -a bash scripts/run-quendra.sh"
  exit 1
fi
if [ -n "${DISPLAY:-}" ] && [[ $DISPLAY != :* && $DISPLAY != unix:* ]]; then
  echo "run-quendra: the display $DISPLAY is reached over the network, which the namespaces do not see; use a local display (:N)"
  exit 1
fi
# Started with sudo: the display's key is still the user's.
if [ -z "${XAUTHORITY:-}" ] && [ -n "${SUDO_USER:-}" ]; then
  userhome=$(getent passwd "$SUDO_USER" | cut -d: -f6)
  if [ -f "$userhome/.Xauthority" ]; then export XAUTHORITY=$userhome/.Xauthority; fi
fi

# The display must answer, not only be named, before anything is set up or
# built: a client that tells it at the end would have cost minutes.
display_answers() {
  if [ -n "${DISPLAY:-}" ]; then
    local number=${DISPLAY#*:}
    number=${number%%.*}
    if command -v xdpyinfo >/dev/null; then
      xdpyinfo >/dev/null 2>&1
    elif command -v python3 >/dev/null; then
      python3 -c 'import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(10)
s.connect(sys.argv[1])' "/tmp/.X11-unix/X$number" 2>/dev/null
    else
      [ -S "/tmp/.X11-unix/X$number" ]
    fi
  else
    [ -S "${XDG_RUNTIME_DIR:-/run/user/$(id -u)}/$WAYLAND_DISPLAY" ]
  fi
}
if ! display_answers; then
  echo "run-quendra: the display ${DISPLAY:-$WAYLAND_DISPLAY} does not answer (no server runs there, or it refuses" \
    "this user: with sudo, keep XAUTHORITY); start it from the desktop session, or give it a virtual display:" \
    "xvfb-run -a bash scripts/run-quendra.sh"
  exit 1
fi

# One start at a time on the same folders: a second client there would
# share the working and Patch folders and rebuild the server folder that
# the first one serves. The lock lasts as long as the session (its
# processes keep the descriptor), and is gone with it however it ends.
if [ "$mode" = one ]; then
  place=$BUILD/session
else
  place=$BUILD/classroom
fi
mkdir -p "$place"
exec 9>>"$place/.running"
if ! flock -n 9; then
  echo "run-quendra: quendra already runs on the folders of $place (its window is open): use that one, or close it" \
    "and start again; a second start on the same folders is refused" >&2
  exit 1
fi

# A classroom and a single session may start together: one builds at a time.
exec 8>>"$BUILD/.building"
if ! flock -n 8; then
  echo "run-quendra: another start is building in $BUILD; this one waits for it"
  flock 8
fi
bash scripts/setup.sh
if [ ! -x "$BUILD/quendra/app/quendra" ]; then
  echo "run-quendra: first build in $BUILD: this takes several minutes (about 10 on a busy 8-core machine); later starts build only what changed"
fi
# Ninja configures again by itself when a CMake file changed.
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOOP_WITH_BENCH=OFF >/dev/null
fi
cmake --build "$BUILD" -j"$(nproc)" --target quendra maxhost velto logincgi
exec 8>&-

if [ "$mode" = one ]; then
  QUENDRA_SESSION_LOCKED=$(realpath -m "$BUILD/session") exec bash scripts/quendra-session.sh --build "$BUILD" --folder "$BUILD/session"
fi

names=(anna ben carla)
passwords=(viola cello flute)
kit=qc$$
trap 'tools/hostkit.sh down "$kit"' EXIT
trap 'exit 130' INT TERM
tools/hostkit.sh up "$kit" "$count"
source scripts/quendra-windows.sh
before=$(quendra_windows)
for ((i = 1; i <= count; i++)); do
  name=${names[i - 1]}
  echo "$name: host $i ($(tools/hostkit.sh addr "$i")): log in as $name / ${passwords[i - 1]}"
  # Each window opens in its own place: side by side, or cascaded.
  QUENDRA_WINDOW_SLOT="$((i - 1))/$count" tools/hostkit.sh run "$kit" "$i" bash scripts/quendra-session.sh \
    --kit-host --build "$BUILD" --folder "$BUILD/classroom/$name" 2>&1 | sed -u "s/^/$name: /" &
done
if wait_quendra_windows "$count" "$before" 180; then
  echo "run-quendra: the $count windows are up, ${names[0]}'s first (left, or top of the cascade), then" \
    "${names[*]:1:count-1}: in each, Connection > Connect and log in as its user; its title then names user and host."
fi
wait
