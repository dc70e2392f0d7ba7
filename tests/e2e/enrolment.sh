#!/usr/bin/env bash
# A machine enrols with a fresh code, waits for approval ("pendente" in last-snapshot.json), is approved on
# the server and delivers ("conectado", with the customer company).
#   enrolment.sh <vorn-agent> <vorn-devserver>
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin "$@"

start_server
code=$("$devserver" code-create -db "$db" -company "Empresa E2E")
write_config "$code" 3600 3600
start_agent

wait_for 20 "a máquina não ficou pendente" snapshot_has '"estado": "pendente"'
grep -q '"last_sent_ok": false' "$data/last-snapshot.json" || fail "pendente com last_sent_ok verdadeiro"
[ -s "$data/credentials.dat" ] || fail "sem credentials.dat depois da inscrição"
grep -q enroll_token "$data/config.json" && fail "o código ficou no config.json depois da inscrição"

machine=$(the_machine)
[ "$(echo "$machine" | wc -l)" -eq 1 ] || fail "esperada uma máquina, veio: $machine"
"$devserver" machines -db "$db" | grep -q $'\tpendente\t' || fail "a máquina não está pendente no servidor"
"$devserver" approve -db "$db" -machine "$machine" >/dev/null

wait_for 20 "a máquina não ficou conectada" snapshot_has '"estado": "conectado"'
snapshot_has '"empresa": "Empresa E2E"' || fail "empresa ausente do last-snapshot.json"
"$devserver" snapshot -db "$db" -machine "$machine" | grep -q '"cpu_percent"' || fail "o servidor não guardou o snapshot"
grep -q "POST /v1/ingest 200 $machine" "$tmp/server.err" || fail "nenhuma entrega aceita no registro do servidor"
echo "ok: inscrita, pendente, aprovada e conectada"
