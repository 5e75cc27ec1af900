# Sourced by the run scripts: waits for quendra's main windows on the
# display, so that a script can say when a window is up.

# The ids of the main windows of quendra on the display, one a line;
# nothing (and success) when the display cannot be asked.
quendra_windows() {
  { xwininfo -root -tree 2>/dev/null || true; } | sed -n 's/^ *\(0x[0-9a-f]*\) "Orvanta - Tirramel.*/\1/p' | sort -u
}

# Waits until COUNT main windows that are not among BEFORE (ids, one a
# line) are up, for at most LIMIT seconds, or until process PID (when
# given) ends. False when they did not come up; at once true when the
# display cannot be asked (no xwininfo, or no X display).
wait_quendra_windows() {
  local count=$1 before=$2 limit=$3 pid=${4:-} new
  command -v xwininfo >/dev/null && [ -n "${DISPLAY:-}" ] || return 0
  for ((try = 0; try < limit * 5; try++)); do
    new=$(comm -13 <(printf '%s\n' "$before" | sed '/^$/d') <(quendra_windows) | wc -l)
    ((new >= count)) && return 0
    if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then return 1; fi
    sleep 0.2
  done
  return 1
}
