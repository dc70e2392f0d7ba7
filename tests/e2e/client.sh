#!/usr/bin/env bash
# The desktop client as the user runs it, without a display: VornSuporte beside the real agent and the
# reference server prints its page's address, and every call below goes through its page transport as the
# page makes it (POST /app/<Método>, JSON arguments, the token from the address): a ticket, a message with
# an image read back as a data: address, Ivra's greeting and the staff answer by polling, the notice, the
# machine's figures from the agent's snapshot; a second start gives way to the first; Encerrar and SIGTERM
# each end it cleanly.
#   client.sh <vorn-agent> <vorn-devserver> <VornSuporte>
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
client=$3
client_pid=""
e2e_begin "$1" "$2"
trap 'stop_client; e2e_cleanup' EXIT
stop_client() { [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null && wait "$client_pid" 2>/dev/null; client_pid=""; }

start_server
code=$("$devserver" code-create -db "$db" -company "Padaria E2E" -auto-approve)
write_config "$code" 3600 3600
start_agent
wait_for 20 "a máquina não ficou conectada" snapshot_has '"estado": "conectado"'
wait_for 10 "sem broker.json" test -s "$data/broker.json"

# The client as the user's own: no display, its guard and temporary files in a folder of the test.
mkdir -p "$tmp/run" "$tmp/usertmp"
client_env=(env -u DISPLAY -u WAYLAND_DISPLAY ProgramData="$tmp/programdata" XDG_RUNTIME_DIR="$tmp/run"
  TMPDIR="$tmp/usertmp")
start_client() { # output file
  "${client_env[@]}" "$client" >"$1" 2>"$tmp/client.err" &
  client_pid=$!
  wait_for 10 "o cliente não disse o endereço" grep -q '^Vorn Suporte: http://127\.0\.0\.1:[0-9]*/#token=[0-9a-f]\{64\}$' "$1"
  address=$(sed -n 's/^Vorn Suporte: //p' "$1")
  page=${address%%/#token=*}
  token=${address##*#token=}
}
start_client "$tmp/client.out"

app() { # method json-array -> the JSON result; fails unless 200
  curl -sS --fail-with-body -X POST -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    --data "$2" "$page/app/$1" || fail "$1 pelo transporte: $(cat "$tmp/client.err")"
}

index=$(curl -sS --fail "$page/") && grep -q '<title>' <<<"$index" || fail "a página não foi servida"
status=$(curl -s -o /dev/null -w '%{http_code}' -X POST -H "Authorization: Bearer errado" --data '[]' "$page/app/Status")
[ "$status" = 401 ] || fail "token errado deu $status"

[ "$(app SupportTickets '[]')" = "[]" ] || fail "lista de chamados inicial não vazia"
ticket=$(app SupportOpenTicket '["hardware","alta","Impressora não liga","Desde hoje cedo"]')
ticket_id=$(jq -r .id <<<"$ticket")
number=$(jq -r .number <<<"$ticket")
[ -n "$ticket_id" ] && [ "$number" -ge 1 ] || fail "chamado aberto sem id ou número: $ticket"
app SupportTickets '[]' | jq -e --arg id "$ticket_id" 'any(.[]; .id == $id)' >/dev/null || fail "o chamado não aparece na lista"

# An image, as the page sends it: Base64 text.
{ printf '\x89PNG\r\n\x1a\n'; head -c 2000 /dev/urandom; } >"$tmp/foto.png"
b64=$(base64 -w0 "$tmp/foto.png")
anexo=$(app SupportUpload "[\"$ticket_id\",\"image/png\",\"$b64\"]")
anexo_id=$(jq -r .attachment_id <<<"$anexo")
[ -n "$anexo_id" ] && [ "$anexo_id" != null ] || fail "upload sem attachment_id: $anexo"
app SupportSend "[\"$ticket_id\",\"Segue a foto\",\"\"]" >/dev/null
app SupportSend "[\"$ticket_id\",\"\",\"$anexo_id\"]" >/dev/null
[ "$(app SupportAttachment "[\"$anexo_id\"]")" = "\"data:image/png;base64,$b64\"" ] ||
  fail "o anexo não voltou como o endereço data: da imagem enviada"

mensagens=$(app SupportMessages "[\"$ticket_id\",0]")
jq -e 'any(.[]; .autor_nome == "Ivra")' <<<"$mensagens" >/dev/null || fail "sem a saudação da Ivra: $mensagens"
jq -e 'any(.[]; .corpo == "Segue a foto")' <<<"$mensagens" >/dev/null || fail "a mensagem não voltou: $mensagens"
last=$(jq 'map(.seq) | max' <<<"$mensagens")
[ "$(app SupportMessages "[\"$ticket_id\",$last]")" = "[]" ] || fail "mensagens depois da última não vieram vazias"

[ "$(app SupportAviso '[]')" = false ] || fail "aviso antes da resposta da equipe"
"$devserver" answer -db "$db" -ticket "$number" -text "Já estamos vendo a impressora." >/dev/null
aviso() { [ "$(app SupportAviso '[]')" = true ]; }
wait_for 15 "a resposta da equipe não levantou o aviso" aviso
app SupportMessages "[\"$ticket_id\",$last]" | jq -e 'length == 1 and .[0].corpo == "Já estamos vendo a impressora."' >/dev/null ||
  fail "a resposta da equipe não chegou depois da última mensagem lida"
echo "ok: chamado, mensagem, imagem, Ivra, resposta da equipe e aviso pelo transporte do cliente"

# The machine, from the agent's fresh snapshot.
st=$(app Status '[]')
[ "$(jq -r .estado <<<"$st")" = conectado ] && [ "$(jq -r .empresa <<<"$st")" = "Padaria E2E" ] ||
  fail "Status sem estado ou empresa do agente: $st"
[ "$(app Metrics '[]' | jq -r .fonte)" = servico ] || fail "Metrics não veio do monitoramento"
[ "$(app ServiceConfig '[]' | jq -r .serverURL)" = "$url" ] || fail "ServiceConfig não mostra o servidor"
status=$(curl -s -o "$tmp/reply" -w '%{http_code}' -X POST -H "Authorization: Bearer $token" --data '["x"]' "$page/app/Status")
[ "$status" = 400 ] || fail "argumentos a mais deram $status"
echo "ok: estado, empresa e números da máquina pelo monitoramento"

# A second start gives way to the running copy and ends at once.
"${client_env[@]}" timeout 10 "$client" >"$tmp/second.out" 2>&1 || fail "a segunda cópia terminou com $?"
kill -0 "$client_pid" || fail "a primeira cópia não está mais rodando"
"${client_env[@]}" timeout 10 "$client" --startup >"$tmp/third.out" 2>&1 || fail "a cópia --startup terminou com $?"
[ ! -s "$tmp/third.out" ] || fail "a cópia --startup escreveu: $(cat "$tmp/third.out")"

# Encerrar ends the client, and only then may a new copy take the guard.
[ "$(app Encerrar '[]')" = null ] || fail "Encerrar não respondeu null"
gone() { ! kill -0 "$client_pid" 2>/dev/null; }
wait_for 10 "Encerrar não terminou o cliente" gone
wait "$client_pid"; rc=$?; client_pid=""
[ "$rc" = 0 ] || fail "o cliente terminou com $rc depois de Encerrar"

start_client "$tmp/client2.out"
kill -TERM "$client_pid"
wait_for 10 "SIGTERM não terminou o cliente" gone
wait "$client_pid"; rc=$?; client_pid=""
[ "$rc" = 0 ] || fail "o cliente terminou com $rc depois de SIGTERM"
echo "ok: segunda cópia cede à primeira; Encerrar e SIGTERM encerram o cliente"
