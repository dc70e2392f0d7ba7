#!/usr/bin/env bash
# An approved machine in use: it uploads its inventory at once and again when the operator asks; the
# desktop client's calls through the bridge open a ticket, send a message with an image and read both back,
# and a staff answer raises the bridge's notice; then the server goes away, snapshots queue up, and once it
# is back the resend pass delivers the queue oldest first.
#   monitoring.sh <vorn-agent> <vorn-devserver>
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin "$@"

start_server
port=${url##*:}
code=$("$devserver" code-create -db "$db" -company "Oficina Mecânica E2E" -auto-approve)
# The resend pass every 2 s instead of every minute, so the outage test waits seconds for it.
write_config "$code" 3600 3600 2
start_agent
wait_for 20 "a máquina não ficou conectada" snapshot_has '"estado": "conectado"'
machine=$(the_machine)

# --- inventory: sent unasked while the server has none, then once more on the operator's order
# (wait_for evaluates its condition anew each time, so counts are taken by functions, not by $(...) here.)
inventories_over() { [ "$(grep -c "POST /v1/inventory 200 $machine" "$tmp/server.err")" -gt "$1" ]; }
wait_for 20 "o inventário não foi enviado" inventories_over 0
# A second upload may already be under way (two replies asked before the first one was stored).
sleep 2
sent=$(grep -c "POST /v1/inventory 200 $machine" "$tmp/server.err")
"$devserver" order-inventory -db "$db" -machine "$machine" >/dev/null
wait_for 20 "o inventário pedido não foi enviado" inventories_over "$sent"
echo "ok: inventário enviado e reenviado a pedido"

# --- the bridge, called as the desktop client calls it
wait_for 10 "sem broker.json" test -s "$data/broker.json"
bport=$(jq -r .porta "$data/broker.json")
token=$(jq -r .token "$data/broker.json")
bridge=http://127.0.0.1:$bport
call() { # method path [curl args...] -> body on stdout; fails on a status other than 200
  local method=$1 path=$2
  shift 2
  curl -sS --fail-with-body -X "$method" -H "Authorization: Bearer $token" "$@" "$bridge$path" ||
    fail "$method $path pela ponte"
}
status=$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: Bearer errado" "$bridge/chamados")
[ "$status" = 401 ] || fail "token errado deu $status"
[ "$(call GET /chamados)" = "[]" ] || fail "lista de chamados inicial não vazia"

ticket=$(call POST /chamados -H 'Content-Type: application/json' \
  --data '{"categoria":"hardware","urgencia":"alta","assunto":"Monitor piscando","descricao":"Desde ontem"}')
ticket_id=$(jq -r .id <<<"$ticket")
number=$(jq -r .number <<<"$ticket")
[ -n "$ticket_id" ] && [ "$number" -ge 1 ] || fail "chamado aberto sem id ou número: $ticket"

head -c 3000 /dev/urandom >"$tmp/body.bin"
{ printf '\x89PNG\r\n\x1a\n'; cat "$tmp/body.bin"; } >"$tmp/foto.png"
anexo=$(call POST "/anexo?ticket=$ticket_id" -H 'Content-Type: image/png' --data-binary @"$tmp/foto.png")
anexo_id=$(jq -r .attachment_id <<<"$anexo")
[ "$(jq -r .kind <<<"$anexo")" = imagem ] || fail "anexo PNG não ficou como imagem: $anexo"
[ "$(jq -r .size_bytes <<<"$anexo")" = "$(stat -c %s "$tmp/foto.png")" ] || fail "tamanho do anexo: $anexo"
call POST /mensagens -H 'Content-Type: application/json' \
  --data "{\"ticket_id\":\"$ticket_id\",\"corpo\":\"Segue a foto da tela\",\"attachment_id\":\"$anexo_id\"}" >/dev/null

mensagens=$(call GET "/mensagens?ticket=$ticket_id&after=0")
jq -e 'map(.seq) as $s | $s == ($s | sort) and ($s | unique | length) == length' <<<"$mensagens" >/dev/null ||
  fail "mensagens fora de ordem: $mensagens"
jq -e 'any(.[]; .autor_nome == "Ivra")' <<<"$mensagens" >/dev/null || fail "Ivra não respondeu: $mensagens"
jq -e --arg a "$anexo_id" 'any(.[]; .corpo == "Segue a foto da tela" and .attachment_id == $a and .kind == "imagem")' \
  <<<"$mensagens" >/dev/null || fail "a mensagem com o anexo não voltou: $mensagens"
call GET "/anexo/$anexo_id" -o "$tmp/baixado.png" >/dev/null
cmp -s "$tmp/foto.png" "$tmp/baixado.png" || fail "o anexo baixado difere do enviado"

[ "$(call GET /aviso | jq -r .novo)" = false ] || fail "aviso levantado antes da resposta da equipe"
"$devserver" answer -db "$db" -ticket "$number" -text "Vamos trocar o cabo hoje." >/dev/null
wait_for 10 "a resposta da equipe não levantou o aviso" sh -c "curl -s -H 'Authorization: Bearer $token' $bridge/aviso | jq -e .novo >/dev/null"
[ "$(call GET /aviso | jq -r .novo)" = false ] || fail "o aviso não baixou depois de lido"
call GET "/mensagens?ticket=$ticket_id" | jq -e 'any(.[]; .corpo == "Vamos trocar o cabo hoje.")' >/dev/null ||
  fail "a resposta da equipe não chegou pela ponte"
echo "ok: chamado, mensagem com imagem, anexo e aviso pela ponte"

# --- outage: deliveries queue up, and the resend pass sends them oldest first once the server is back
queued() { find "$data/queue" -name '*.json' 2>/dev/null | wc -l; }
queued_at_least() { [ "$(queued)" -ge "$1" ]; }
queue_empty() { [ "$(queued)" -eq 0 ]; }
queue_empty || fail "fila não vazia antes da queda"
stop_server
wait_for 10 "sem_contato não apareceu" snapshot_has '"estado": "sem_contato"'
wait_for 15 "a fila não cresceu" queued_at_least 3
# File names sort by queueing time; their collection times in that order are what must arrive in order.
for f in $(find "$data/queue" -name '*.json' | sort); do jq -r .collected_at "$f"; done >"$tmp/queued.txt"
before=$(wc -l <"$tmp/server.err")
start_server "$port"
wait_for 10 "a entrega não voltou depois do reinício" snapshot_has '"estado": "conectado"'
wait_for 20 "a fila não foi reenviada" queue_empty
log_has "reenviando [0-9]* snapshot(s) pendente(s)" || fail "o reenvio não foi registrado"
tail -n +$((before + 1)) "$tmp/server.err" | sed -n "s|^POST /v1/ingest 200 $machine coletado ||p" >"$tmp/received.txt"
last=0
while read -r t; do
  at=$(grep -n -x -F "$t" "$tmp/received.txt" | head -n1 | cut -d: -f1)
  [ -n "$at" ] || fail "snapshot de $t enfileirado e nunca entregue"
  [ "$at" -gt "$last" ] || fail "snapshot de $t entregue fora de ordem"
  last=$at
done <"$tmp/queued.txt"
echo "ok: $(wc -l <"$tmp/queued.txt") snapshot(s) da queda reenviados do mais antigo ao mais novo"
