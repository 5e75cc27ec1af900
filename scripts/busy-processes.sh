# Sourced by the load scripts: start_busy N starts N busy processes beside
# the run and stops them when the script exits.
busy=()
stop_busy() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
}
start_busy() {
  trap stop_busy EXIT
  for _ in $(seq "$1"); do
    (while :; do :; done) &
    busy+=($!)
  done
}
