#!/usr/bin/env bash
# One quendra session on this machine, with nothing else set up: inside a
# private network namespace (made here, or the kit host it is started on)
# it starts a stand-in of the school's server and the client in connected
# mode, pointed at it. The session ends when the client's window closes;
# the server and whatever the client started (the runtime of a role) end
# with it.
#
#   quendra-session.sh [--build DIR] [--program FILE] [--folder DIR] [--kit-host]
#
#   --build DIR     build folder with logincgi (default: build-run)
#   --program FILE  the client program (default: DIR/quendra/app/quendra)
#   --folder DIR    the session's folder (default: DIR/session): school/ holds
#                   the server, client/work the client's working folder
#                   (Lesson, Archive, Log), client/program a copy of the
#                   program (downloaded material goes to client/program/Patch)
#   --kit-host      already in a network namespace of its own (a host of
#                   tools/hostkit.sh): make none
#
# The stand-in server is lighttpd on localhost:9000 (the login dialog's
# default address): the login page "schools/login/index.php", which accepts
# the users below, the sample lessons' material under "material/" and a web
# page for each (quendra/lessons/web). The sample lessons are copied into
# the working folder's "Lesson" with their material and web addresses
# pointing at it. Needs root, or user namespaces.
# Environment variables (a test's control of the client) pass through.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)

# The demo users of the stand-in server: user and password.
USERS=(anna viola ben cello carla flute)
PORT=9000
SCHOOL_URL="http://localhost:$PORT/"
# Where the sample lessons place their material and web pages.
SAMPLE_SITE="http://lessons.school.example/"

build=$ROOT/build-run program="" folder="" kithost=0
while (($#)); do
  case $1 in
    --build) build=$2; shift 2 ;;
    --program) program=$2; shift 2 ;;
    --folder) folder=$2; shift 2 ;;
    --kit-host) kithost=1; shift ;;
    *) echo "quendra-session: unknown argument $1 (see the head of $0)" >&2; exit 2 ;;
  esac
done
build=$(realpath "$build")
program=$(realpath "${program:-$build/quendra/app/quendra}")
folder=$(realpath -m "${folder:-$build/session}")

# One session at a time in a folder: another would share its client's
# folders and rebuild the server folder it serves. The lock lives as long as
# the session's processes (they keep the descriptor). run-quendra.sh takes
# it before its set-up and build and hands it on.
if [ -z "${QUENDRA_SESSION_INSIDE:-}" ] && [ "${QUENDRA_SESSION_LOCKED:-}" != "$folder" ]; then
  mkdir -p "$folder"
  exec 9>>"$folder/.running"
  if ! flock -n 9; then
    echo "quendra-session: a session already runs in $folder: close its window first, or give this one" \
      "another --folder" >&2
    exit 1
  fi
fi
unset QUENDRA_SESSION_LOCKED

# First pass: enter the namespaces and run this script again inside. A pid
# namespace of its own ends every process of the session with it.
if [ -z "${QUENDRA_SESSION_INSIDE:-}" ]; then
  flags=(--pid --fork --kill-child)
  ((kithost)) || flags+=(--net)
  if [ "$(id -u)" != 0 ]; then flags+=(--user --map-root-user); fi
  export QUENDRA_SESSION_INSIDE=1
  args=(--build "$build" --program "$program" --folder "$folder")
  ((kithost)) && args+=(--kit-host)
  if ! unshare "${flags[@]}" -- true 2>/dev/null; then
    echo "quendra-session: cannot make a private network namespace here: run it as root (or allow user namespaces)" >&2
    exit 1
  fi
  exec unshare "${flags[@]}" -- bash "$0" "${args[@]}"
fi

((kithost)) || ip link set lo up

# The stand-in school server.
school=$folder/school
www=$school/www
rm -rf "$www"
mkdir -p "$www/schools/login" "$www/material"
cp "$build/quendra/services/logincgi" "$www/schools/login/index.php"
for ((i = 0; i < ${#USERS[@]}; i += 2)); do printf '%s\n%s\n' "${USERS[i]}" "${USERS[i + 1]}"; done \
  >"$www/schools/login/expected.txt"
cp "$ROOT"/quendra/lessons/material/* "$www/material/"
cp -R "$ROOT"/quendra/lessons/web/. "$www/"
cat >"$school/lighttpd.conf" <<EOF
server.document-root = "$www"
server.bind = "127.0.0.1"
server.port = $PORT
server.errorlog = "$school/error.log"
server.modules = ("mod_access", "mod_cgi", "mod_accesslog")
# The login page's list of users and its record of the last login stay
# behind it.
url.access-deny = ("expected.txt", "seen.txt")
accesslog.filename = "$school/access.log"
accesslog.format = "%r %s"
mimetype.assign = (".html" => "text/html; charset=utf-8", "" => "application/octet-stream")
cgi.assign = (".php" => "")
EOF
lighttpd -D -f "$school/lighttpd.conf" >"$school/lighttpd.out" 2>&1 &
for ((try = 0; ; try++)); do
  (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null && break
  if ((try >= 300)) || ! kill -0 $! 2>/dev/null; then
    echo "quendra-session: the stand-in school server did not start:" >&2
    cat "$school/lighttpd.out" "$school/error.log" >&2 2>/dev/null || true
    exit 1
  fi
  sleep 0.1
done

# The client's folders: the sample lessons with their material on the
# stand-in server, and a copy of the program of its own.
client=$folder/client
mkdir -p "$client/work/Lesson" "$client/program"
cp "$ROOT/quendra/lessons/CooperativeLessonSchema.xsd" "$client/work/Lesson/"
for lesson in "$ROOT"/quendra/lessons/*.xml; do
  sed "s#$SAMPLE_SITE#$SCHOOL_URL#g" "$lesson" >"$client/work/Lesson/$(basename "$lesson")"
done
copy=$client/program/$(basename "$program")
cp -f "$program" "$copy.new"
mv -f "$copy.new" "$copy"

echo "stand-in school server at $SCHOOL_URL; its users (user / password):"
for ((i = 0; i < ${#USERS[@]}; i += 2)); do echo "  ${USERS[i]} / ${USERS[i + 1]}"; done
source "$ROOT/scripts/quendra-windows.sh"
before=$(quendra_windows)
cd "$client/work"
"$copy" &
client_pid=$!
# One line once the window is up, with what to do in it (a classroom's
# script says it once for all its windows).
if ! ((kithost)) && wait_quendra_windows 1 "$before" 120 "$client_pid"; then
  echo "quendra-session: the window is up: Connection > Connect, log in as one of the users above (Ok), select" \
    "\"Networked Ensemble: Lead and Second\", Open Lesson, double-click a role, Start Lesson: the role's patch runs" \
    "in maxhost, its lines below."
fi
status=0
wait "$client_pid" || status=$?
exit $status
