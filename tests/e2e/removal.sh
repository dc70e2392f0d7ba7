#!/usr/bin/env bash
# A removal order: the agent, running from an installation folder, launches the removal script, which
# closes the desktop client, stops and unregisters the service and deletes the desktop entries and the
# installation folder. Service manager and pkill are stubs in a private mount namespace.
#   removal.sh <vorn-agent> <vorn-devserver>
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
in_sandbox "$@"
e2e_begin "$@"
sandbox_stubs
make_installation

start_server
code=$("$devserver" code-create -db "$db" -company "Loja E2E" -auto-approve)
write_config "$code" 3600 3600
start_agent "${install_env[@]}" "$install/vorn-agent"
wait_for 20 "a máquina não ficou conectada" snapshot_has '"estado": "conectado"'

"$devserver" order-uninstall -db "$db" -machine "$(the_machine)" >/dev/null
# The script waits 5 s before and 5 s after stopping the service.
wait_for 30 "a pasta de instalação não foi removida" test ! -e "$install"
for f in "$tmp/share/applications/vorn-suporte.desktop" "$tmp/xdg/autostart/vorn-suporte.desktop"; do
  [ ! -e "$f" ] || fail "atalho não removido: $f"
done
grep -qx "pkill -x VornSuporte" "$tmp/calls.log" || fail "o cliente não foi fechado: $(cat "$tmp/calls.log")"
grep -qx "systemctl stop VornAgent.service" "$tmp/calls.log" || fail "o serviço não foi parado: $(cat "$tmp/calls.log")"
[ "$(grep -c "^pkill" "$tmp/calls.log")" -eq 1 ] || fail "o roteiro rodou mais de uma vez: $(cat "$tmp/calls.log")"
[ -s "$data/config.json" ] || fail "a remoção apagou dados do agente que não são dela"
echo "ok: ordem de remoção cumprida na instalação isolada"
