#!/usr/bin/env bash
# A machine enrols with a fresh code, waits for approval ("pendente" in last-snapshot.json), is approved on
# the server and delivers ("conectado", with the customer company).
#   enrolment.sh <vorn-agent> <vorn-devserver>
set -euo pipefail
agent=$1
devserver=$2
tmp=$(mktemp -d -t vorn-e2e.XXXXXX)
server_pid=""
agent_pid=""
cleanup() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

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

db=$tmp/dev.db
"$devserver" serve -listen 127.0.0.1:0 -db "$db" >"$tmp/server.out" 2>"$tmp/server.err" &
server_pid=$!
data=$tmp/programdata/VornAgent
wait_for 10 "o servidor não disse o endereço" grep -q '^ouvindo em http://127\.0\.0\.1:' "$tmp/server.out"
url=$(sed -n 's/^ouvindo em //p' "$tmp/server.out")
code=$("$devserver" code-create -db "$db" -company "Empresa E2E")

mkdir -p "$data"
cat >"$data/config.json" <<JSON
{
  "server_url": "$url",
  "enroll_token": "$code",
  "metrics_interval_seconds": 1,
  "eventlog_interval_seconds": 3600,
  "update_check_interval_seconds": 3600
}
JSON
# Unset INVOCATION_ID: the agent then runs in the foreground rather than as a systemd service.
env -u INVOCATION_ID ProgramData="$tmp/programdata" VORN_MACHINE_KEY="$tmp/machine.key" \
  "$agent" >"$tmp/agent.out" 2>&1 &
agent_pid=$!

snapshot_has() { grep -q "$1" "$data/last-snapshot.json" 2>/dev/null; }
wait_for 20 "a máquina não ficou pendente" snapshot_has '"estado": "pendente"'
grep -q '"last_sent_ok": false' "$data/last-snapshot.json" || fail "pendente com last_sent_ok verdadeiro"
[ -s "$data/credentials.dat" ] || fail "sem credentials.dat depois da inscrição"
grep -q enroll_token "$data/config.json" && fail "o código ficou no config.json depois da inscrição"

machine=$("$devserver" machines -db "$db" | cut -f1)
[ "$(echo "$machine" | wc -l)" -eq 1 ] || fail "esperada uma máquina, veio: $machine"
"$devserver" machines -db "$db" | grep -q $'\tpendente\t' || fail "a máquina não está pendente no servidor"
"$devserver" approve -db "$db" -machine "$machine" >/dev/null

wait_for 20 "a máquina não ficou conectada" snapshot_has '"estado": "conectado"'
snapshot_has '"empresa": "Empresa E2E"' || fail "empresa ausente do last-snapshot.json"
"$devserver" snapshot -db "$db" -machine "$machine" | grep -q '"cpu_percent"' || fail "o servidor não guardou o snapshot"
grep -q "POST /v1/ingest 200 $machine" "$tmp/server.err" || fail "nenhuma entrega aceita no registro do servidor"
echo "ok: inscrita, pendente, aprovada e conectada"
