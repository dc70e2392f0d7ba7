#!/usr/bin/env bash
# A bad release rolled back: a signed release that ends at once whenever it runs as the service. The agent
# swaps it in, arms the watchdog (systemd-run, a stub here that keeps the command for this script to run as
# the timer would) and asks for the restart. The new program never delivers, so the watchdog's check, run
# from the previous program, puts that program back, asks for the restart again and records the version,
# which the agent started again then does not take a second time.
#   rollback.sh <vorn-agent> <vorn-devserver>
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
update_begin "$@"
# Answers "version" as announced, and ends with an error otherwise.
printf '#!/bin/sh\n[ "$1" = version ] && { echo %s; exit 0; }\nexit 3\n' "$next" >"$tmp/release"

update_to_release
cmp -s "$install/vorn-agent" "$tmp/release" || fail "a versão publicada não foi instalada"
[ -s "$tmp/systemd-run.cmd" ] || fail "a vigia não foi armada: $(cat "$tmp/calls.log")"
grep -q "^systemd-run .*--unit=VornAgentRollback --on-active=150 " "$tmp/calls.log" ||
  fail "a vigia não é um timer de 150 s: $(cat "$tmp/calls.log")"

# The service manager starts the new program, which ends at once; then the timer runs the check.
if "$install/vorn-agent"; then fail "a versão ruim rodou"; fi
mapfile -d '' watchdog <"$tmp/systemd-run.cmd"
[ "${watchdog[0]}" = "$install/vorn-agent.old" ] || fail "a vigia não roda o programa anterior: ${watchdog[*]}"
start=$SECONDS
env -i "${watchdog[@]}" || fail "a verificação da vigia falhou"
cmp -s "$install/vorn-agent" "$agent" || fail "o programa anterior não voltou"
[ "$(grep -c "^systemctl --no-block restart VornAgent.service$" "$tmp/calls.log")" -eq 2 ] ||
  fail "o reinício depois da reversão não foi pedido: $(cat "$tmp/calls.log")"
grep -q "update: versão $next revertida para $current: nenhuma entrega feita em 150 s" "$data/agent.log" ||
  fail "a reversão não foi registrada: $(cat "$data/agent.log")"
echo "ok: versão $next revertida para $current em $((SECONDS - start)) s depois do prazo da vigia"

# The previous program runs again and no longer takes the version it rolled back.
start_agent "${install_env[@]}" "$install/vorn-agent"
wait_for 30 "a versão revertida não foi ignorada" log_has "update: versão $next ignorada: a versão $next foi revertida"
! agent_gone || fail "o agente anterior parou"
cmp -s "$install/vorn-agent" "$agent" || fail "a versão revertida foi instalada de novo"
echo "ok: a versão $next não é tomada de novo"
