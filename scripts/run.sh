#!/usr/bin/env bash
# The run command: builds the agent, the desktop client and the reference monitoring server, and shows a
# machine enrolling, waiting for approval, being approved and delivering snapshots, with the desktop client
# beside it: its window when there is a display, otherwise its page's address to open in a browser. The
# first ticket opened in the client is answered as staff a few seconds later. Everything lives in a
# temporary folder (server database, the agent's data directory, its machine key) and is removed on exit.
#   DEMO_SECONDS=N   stop after N seconds (default: run until Ctrl-C)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target vorn-agent vorn-devserver VornSuporte
agent=$PWD/build/linux/src/agent/vorn-agent
devserver=$PWD/build/linux/tools/devserver/vorn-devserver
client=$PWD/build/linux/src/client/VornSuporte

tmp=$(mktemp -d -t vorn-demo.XXXXXX)
server_pid=""
agent_pid=""
client_pid=""
cleanup() {
  trap - EXIT INT TERM
  [ -n "$client_pid" ] && kill "$client_pid" 2>/dev/null && wait "$client_pid" 2>/dev/null
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  rm -rf "$tmp"
  echo "demo: encerrado, pasta temporária removida"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

db=$tmp/devserver.db
"$devserver" serve -listen 127.0.0.1:0 -db "$db" >"$tmp/server.out" 2> >(sed -u 's/^/[servidor] /' >&2) &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^ouvindo em ' "$tmp/server.out" 2>/dev/null && break
  sleep 0.1
done
url=$(sed -n 's/^ouvindo em //p' "$tmp/server.out")
[ -n "$url" ] || { echo "demo: o servidor não respondeu" >&2; exit 1; }
code=$("$devserver" code-create -db "$db" -company "Padaria Exemplo Ltda")
echo "demo: servidor em $url, código de instalação $code"

# The agent's data directory is <ProgramData>/VornAgent; its credential key goes to a temporary file too.
export ProgramData=$tmp/programdata
export VORN_MACHINE_KEY=$tmp/machine.key
unset INVOCATION_ID  # the agent runs in the foreground and logs to the terminal
data=$ProgramData/VornAgent
mkdir -p "$data"
cat >"$data/config.json" <<JSON
{
  "server_url": "$url",
  "enroll_token": "$code",
  "metrics_interval_seconds": 2,
  "disk_interval_seconds": 10,
  "eventlog_interval_seconds": 5,
  "update_check_interval_seconds": 3600
}
JSON
"$agent" > >(sed -u 's/^/[agente] /') 2>&1 &
agent_pid=$!

# The desktop client of the same machine (it reads the agent's data directory through ProgramData). Its
# temporary files go to the demo's folder; without a display it serves its page for a browser.
mkdir -p "$tmp/usertmp"
TMPDIR=$tmp/usertmp "$client" >"$tmp/client.out" 2> >(sed -u 's/^/[cliente] /' >&2) &
client_pid=$!
for _ in $(seq 100); do
  grep -q '^Vorn Suporte: ' "$tmp/client.out" 2>/dev/null && break
  sleep 0.1
done
page=$(sed -n 's/^Vorn Suporte: //p' "$tmp/client.out")
if [ -z "$page" ]; then
  echo "demo: o Vorn Suporte não iniciou (outra cópia já aberta nesta sessão?)" >&2
elif [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "demo: Vorn Suporte aberto na tela (a página também abre em $page)"
else
  echo "demo: sem tela; abra o Vorn Suporte no navegador desta máquina: $page"
fi
echo "demo: abra um chamado no Vorn Suporte; a equipe responde alguns segundos depois"

# Shows the state the agent left for the desktop client: connection state, company and figures. The file
# is written indented by two spaces, so plain text tools read its fields.
field() { # file key -> the first value of "key", without quotes and trailing comma
  sed -n "s/^ *\"$2\": \"\{0,1\}\([^\",]*\)\"\{0,1\},\{0,1\}\$/\1/p" "$1" | head -n1
}
show() {
  local f=$data/last-snapshot.json
  [ -s "$f" ] || { echo "demo: ainda sem last-snapshot.json"; return; }
  echo "demo: estado=$(field "$f" estado) empresa=\"$(field "$f" empresa)\" cpu=$(field "$f" cpu_percent)%" \
    "ram=$(field "$f" used_mb)/$(field "$f" total_mb) MB enviado_em=$(field "$f" last_sent_at)" \
    "ok=$(field "$f" last_sent_ok)"
}

# The first ticket opened in the client gets a staff answer a few seconds after it appears.
staff_answer() {
  local line number
  line=$("$devserver" tickets -db "$db" | head -n1)
  [ -n "$line" ] || return 0
  number=${line%%$'\t'*}
  number=${number#\#}
  if [ -z "$ticket_seen" ]; then
    ticket_seen=$SECONDS
    echo "demo: chamado #$number aberto no cliente; a equipe responde em instantes"
  elif [ $((SECONDS - ticket_seen)) -ge 4 ]; then
    "$devserver" answer -db "$db" -ticket "$number" \
      -text "Olá! Aqui é a equipe de suporte. Recebemos seu chamado e já estamos verificando." |
      sed 's/^/demo: equipe respondeu: /'
    answered=yes
  fi
}

start=$SECONDS
approved=no
ticket_seen=""
answered=no
while :; do
  sleep 3
  elapsed=$((SECONDS - start))
  if [ "$approved" = no ] && [ $elapsed -ge 5 ]; then
    machine=$("$devserver" machines -db "$db" | cut -f1 | head -n1)
    if [ -n "$machine" ]; then
      "$devserver" approve -db "$db" -machine "$machine" | sed 's/^/demo: aprovada no servidor: /'
      approved=yes
    fi
  fi
  show
  [ "$approved" = yes ] && [ "$answered" = no ] && staff_answer
  if [ -n "${DEMO_SECONDS:-}" ] && [ $elapsed -ge "$DEMO_SECONDS" ]; then break; fi
done
