# Shared by the end-to-end scripts (sourced): the reference server and the agent as child processes, every
# file of theirs in one temporary folder, removed on exit. After `e2e_begin AGENT DEVSERVER`:
#   $tmp, $db, $data (the agent's data directory), $url (after start_server)
set -euo pipefail

e2e_begin() {
  agent=$1
  devserver=$2
  tmp=$(mktemp -d -t vorn-e2e.XXXXXX)
  db=$tmp/dev.db
  data=$tmp/programdata/VornAgent
  server_pid=""
  agent_pid=""
  mkdir -p "$data"
  trap e2e_cleanup EXIT
}

e2e_cleanup() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$tmp"
}

fail() {
  echo "FALHOU: $*" >&2
  echo "--- servidor" >&2; cat "$tmp/server.err" >&2 || true
  echo "--- agente" >&2; cat "$tmp/agent.out" >&2 || true
  echo "--- last-snapshot.json" >&2; cat "$data/last-snapshot.json" >&2 || true
  exit 1
}

# Polls `cond` every 0.1 s for at most `secs` seconds.
wait_for() { # secs description cond...
  local secs=$1 what=$2
  shift 2
  for _ in $(seq $((secs * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  fail "$what"
}

# Starts the server on 127.0.0.1 (port 0: the system picks one) and sets $url. Its request log accumulates
# in server.err across restarts.
start_server() { # [port]
  : >"$tmp/server.out"
  "$devserver" serve -listen "127.0.0.1:${1:-0}" -db "$db" >"$tmp/server.out" 2>>"$tmp/server.err" &
  server_pid=$!
  wait_for 10 "o servidor não disse o endereço" grep -q '^ouvindo em http://127\.0\.0\.1:' "$tmp/server.out"
  url=$(sed -n 's/^ouvindo em //p' "$tmp/server.out")
}

stop_server() {
  kill "$server_pid"
  wait "$server_pid" || true
  server_pid=""
}

# config.json for the agent with `code`; metrics every second, the other jobs as given.
write_config() { # code eventlog_seconds update_seconds
  cat >"$data/config.json" <<JSON
{
  "server_url": "$url",
  "enroll_token": "$1",
  "metrics_interval_seconds": 1,
  "eventlog_interval_seconds": $2,
  "update_check_interval_seconds": $3
}
JSON
}

# Runs the agent in the foreground (INVOCATION_ID unset: not as a systemd service), its machine key in the
# temporary folder. Extra environment assignments may be given.
start_agent() { # [VAR=value...] [program]
  local program=$agent
  local extra=()
  for a in "$@"; do
    case "$a" in
      *=*) extra+=("$a") ;;
      *) program=$a ;;
    esac
  done
  env -u INVOCATION_ID ProgramData="$tmp/programdata" VORN_MACHINE_KEY="$tmp/machine.key" "${extra[@]}" \
    "$program" >"$tmp/agent.out" 2>&1 &
  agent_pid=$!
}

snapshot_has() { grep -q "$1" "$data/last-snapshot.json" 2>/dev/null; }
log_has() { grep -q "$1" "$tmp/agent.out"; }

# The only machine the server knows.
the_machine() { "$devserver" machines -db "$db" | cut -f1; }
