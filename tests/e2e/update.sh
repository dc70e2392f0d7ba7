#!/usr/bin/env bash
# Self-update the monitoring server's way: a newer signed release is published, the agent running from an
# installation folder downloads it, checks hash and signature, swaps its own file (keeping the old one as
# backup), asks the service manager to restart it and ends. The service manager is a stub in a private
# mount namespace.
#   update.sh <vorn-agent> <vorn-devserver>
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
update_begin "$@"
# The release: the same program with a marker appended, so the installed file shows which one it is.
cp "$agent" "$tmp/release"
printf '\nrelease %s\n' "$next" >>"$tmp/release"

update_to_release
cmp -s "$install/vorn-agent" "$tmp/release" || fail "o executável instalado não é a versão publicada"
cmp -s "$install/vorn-agent.old" "$agent" || fail "sem backup do executável anterior"
[ ! -e "$install/vorn-agent.new" ] || fail "sobrou vorn-agent.new"
grep -qx "systemctl --no-block restart VornAgent.service" "$tmp/calls.log" ||
  fail "o reinício do serviço não foi pedido: $(cat "$tmp/calls.log")"
log_has "update: nova versão disponível: $next (atual: $current)" || fail "a nova versão não foi anunciada"
log_has "versão $next verificada (hash e assinatura conferem), aplicando" || fail "a verificação não foi registrada"
echo "ok: atualizado de $current para $next pela via do servidor, backup guardado, reinício pedido"
