#!/usr/bin/env bash
# The package on a real systemd: this machine's own root filesystem under an overlay whose upper folder is
# a tmpfs, booted as a container (systemd-nspawn, to basic.target, so the machine's own services stay
# down). The container shares the host's loopback and reaches the reference server started here. Inside:
# the .deb installed with the server's address and a code, the unit enabled, active and sandboxed (its
# systemd-analyze security score), enrolment and deliveries, an error written to the journal reaching the
# server, a bad release rolled back through the watchdog's transient timer, the removal ordered by the
# server leaving no programs, unit or installed package, and then dpkg --purge taking the data.
#   systemd_linux.sh <vorn-suporte_<versão>_amd64.deb> <vorn-devserver>
set -euo pipefail
pacote=$1
devserver=$2
key="$(cd "$(dirname "${BASH_SOURCE[0]}")/../fixtures/update" && pwd)/release-test.key"
source "$(dirname "${BASH_SOURCE[0]}")/../support/wait_for.sh"

skip() { echo "SKIP: $*"; exit 77; }
[ -f "$pacote" ] || skip "sem $pacote (cmake --build --preset linux --target package)"
[ "$(id -u)" = 0 ] || skip "precisa de root"
command -v systemd-nspawn >/dev/null || skip "sem systemd-nspawn (systemd-container)"
# In a mount namespace of its own: the overlay and the container's mounts go with it, whatever happens.
if [ -z "${VORN_SYSTEMD_NS:-}" ]; then
    unshare -m --propagation private true 2>/dev/null || skip "sem namespace de montagem (unshare -m)"
    exec env VORN_SYSTEMD_NS=1 unshare -m --propagation private bash "$0" "$@"
fi

tmp=$(mktemp -d -t vorn-systemd.XXXXXX)
raiz=$tmp/raiz
nspawn_pid=""
server_pid=""
limpar() {
    local rc=$?
    set +e
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null
    if [ -n "$nspawn_pid" ]; then
        kill -KILL "$nspawn_pid" 2>/dev/null
        wait "$nspawn_pid" 2>/dev/null
    fi
    umount -l "$raiz" 2>/dev/null
    umount -l "$tmp/ov" 2>/dev/null
    rm -rf "$tmp"
    exit $rc
}
trap limpar EXIT
fail() {
    echo "FALHOU: $*" >&2
    echo "--- servidor" >&2; tail -n 40 "$tmp/server.err" >&2 || true
    echo "--- serviço" >&2; dentro journalctl -u VornAgent.service -u VornAgentRollback.service \
        -u VornAgentRemoval.service --no-pager -n 60 >&2 || true
    echo "--- agent.log" >&2; tail -n 40 "$raiz/var/lib/VornAgent/agent.log" >&2 || true
    exit 1
}

# The container's root: / as the lower folder, a tmpfs for what the container writes.
mkdir -p "$tmp/ov" "$raiz"
mount -t tmpfs tmpfs "$tmp/ov" || skip "sem tmpfs"
mkdir -p "$tmp/ov/up" "$tmp/ov/work"
mount -t overlay overlay -o "lowerdir=/,upperdir=$tmp/ov/up,workdir=$tmp/ov/work" "$raiz" ||
    skip "sem overlay sobre /"
cp "$pacote" "$raiz/root/vorn-suporte.deb"
rm -f "$raiz/etc/machine-id"  # a machine of its own (systemd makes a new id at boot)
: >"$raiz/etc/machine-id"

systemd-nspawn -D "$raiz" -b --register=no --keep-unit -q --console=read-only \
    systemd.unit=basic.target >"$tmp/console.log" 2>&1 &
nspawn_pid=$!
# The container's init: the child of systemd-nspawn that runs systemd.
init_do_container() {
    local p
    for p in $(pgrep -P "$nspawn_pid" 2>/dev/null); do
        [ "$(cat "/proc/$p/comm" 2>/dev/null)" = systemd ] && { echo "$p"; return 0; }
    done
    return 1
}
existe_init() { init_do_container >/dev/null; }
wait_for 30 "o contêiner não iniciou: $(tail -n 20 "$tmp/console.log")" existe_init
lider=$(init_do_container)
dentro() { nsenter -t "$lider" -a "$@"; }
iniciado() { [[ "$(dentro systemctl is-system-running 2>/dev/null)" =~ ^(running|degraded)$ ]]; }
wait_for 60 "o systemd do contêiner não chegou a rodar: $(dentro systemctl --failed --no-pager 2>&1)" iniciado
echo "ok: systemd rodando no contêiner"

# The reference server on the host's loopback, which the container shares.
db=$tmp/dev.db
"$devserver" serve -listen 127.0.0.1:0 -db "$db" >"$tmp/server.out" 2>"$tmp/server.err" &
server_pid=$!
wait_for 10 "o servidor não disse o endereço" grep -q '^ouvindo em http://127\.0\.0\.1:' "$tmp/server.out"
url=$(sed -n 's/^ouvindo em //p' "$tmp/server.out")
code=$("$devserver" code-create -db "$db" -company "Escritório systemd" -auto-approve)

# --- installation: the package with the address and the code enrols the machine and starts the service
dentro env VORN_SERVER_URL="$url" VORN_ENROLL_TOKEN="$code" dpkg -i /root/vorn-suporte.deb >"$tmp/dpkg.out" 2>&1 ||
    fail "dpkg -i: $(cat "$tmp/dpkg.out")"
[ "$(dentro systemctl is-enabled VornAgent.service)" = enabled ] || fail "unidade não habilitada"
wait_for 20 "serviço não ativo" dentro systemctl is-active --quiet VornAgent.service
maquina() { "$devserver" machines -db "$db" | cut -f1; }
wait_for 30 "a máquina não se cadastrou" test -n "$(maquina)"
m=$(maquina)
# Short intervals, and the update's confirmation time, for what follows.
config=$raiz/var/lib/VornAgent/config.json
jq '.metrics_interval_seconds = 1 | .eventlog_interval_seconds = 1 | .update_check_interval_seconds = 2' \
    "$config" >"$tmp/config.json" && cp "$tmp/config.json" "$config"
mkdir -p "$raiz/etc/systemd/system/VornAgent.service.d"
printf '[Service]\nEnvironment=VORN_UPDATE_CONFIRM=10s\n' >"$raiz/etc/systemd/system/VornAgent.service.d/teste.conf"
dentro systemctl daemon-reload
dentro systemctl restart VornAgent.service
# (wait_for runs its condition anew each time: counts are compared inside functions, not by $(...) here.)
entregas() { grep -c "POST /v1/ingest 200 $m" "$tmp/server.err" || true; }
entregou() { [ "$(entregas)" -gt "$antes" ]; }
antes=$(entregas)
wait_for 20 "nenhuma entrega" entregou
echo "ok: instalado, cadastrado e entregando (unidade habilitada e ativa)"

# --- the sandbox, as systemd scores it
nota=$(dentro systemd-analyze security VornAgent.service --no-pager | sed -n 's/.*exposure level for VornAgent.service: \([0-9.]*\).*/\1/p')
awk -v n="$nota" 'BEGIN { exit !(n != "" && n <= 2.0) }' || fail "systemd-analyze security: $nota"
echo "ok: systemd-analyze security VornAgent.service: $nota"

# --- an error in the real journal reaches the server
marca="falha de teste $RANDOM$RANDOM"
dentro systemd-cat -t vorn-teste -p err echo "$marca"
no_servidor() { "$devserver" snapshot -db "$db" -machine "$m" 2>/dev/null | grep -q "$marca"; }
wait_for 30 "o erro do journal não chegou ao servidor" no_servidor
echo "ok: erro do journal entregue"

# --- a bad release: swapped in, restarted through systemctl, rolled back by the watchdog
agente="/opt/Talmeq/Vorn Suporte/vorn-agent"
atual=$(dentro "$agente" version)
proxima="$((${atual%%.*} + 1)).0.0"
printf '#!/bin/sh\n[ "$1" = version ] && { echo %s; exit 0; }\nexit 3\n' "$proxima" >"$tmp/ruim"
"$devserver" publish -db "$db" -version "$proxima" -file "$tmp/ruim" -key "$key" >/dev/null
trocado() { cmp -s "$raiz$agente" "$tmp/ruim"; }
wait_for 30 "a versão ruim não foi instalada" trocado
inicio=$SECONDS
revertido() { cmp -s "$raiz$agente" "$raiz/root/agente-original" && dentro systemctl is-active --quiet VornAgent.service; }
cp "$raiz$agente.old" "$raiz/root/agente-original"
wait_for 90 "a versão anterior não voltou" revertido
echo "ok: versão $proxima revertida para $atual em $((SECONDS - inicio)) s depois da troca"
grep -q "update: versão $proxima revertida para $atual" "$raiz/var/lib/VornAgent/agent.log" ||
    fail "a reversão não está no log"
antes=$(entregas)
wait_for 20 "o agente anterior não voltou a entregar" entregou
ignorada() { grep -q "update: versão $proxima ignorada" "$raiz/var/lib/VornAgent/agent.log"; }
wait_for 20 "a versão revertida não foi ignorada" ignorada

# --- the removal ordered by the server: nothing of the installation is left, the package record included
"$devserver" order-uninstall -db "$db" -machine "$m" >/dev/null
removido() {
    [ ! -e "$raiz/etc/systemd/system/VornAgent.service" ] && [ ! -e "$raiz/opt/Talmeq/Vorn Suporte" ] &&
        [ "$(dentro dpkg-query -W -f='${db:Status-Abbrev}' vorn-suporte 2>/dev/null)" != "ii " ]
}
wait_for 60 "a remoção não terminou" removido
! dentro systemctl is-active --quiet VornAgent.service || fail "o serviço ainda roda"
[ -d "$raiz/var/lib/VornAgent" ] || fail "a remoção levou os dados"
echo "ok: removido pelo servidor, sem programas, unidade nem pacote instalado"
dentro dpkg --purge vorn-suporte >"$tmp/dpkg.out" 2>&1 || fail "dpkg --purge: $(cat "$tmp/dpkg.out")"
[ ! -e "$raiz/var/lib/VornAgent" ] || fail "dpkg --purge deixou os dados"
[ -z "$(dentro dpkg-query -W -f='${db:Status-Abbrev}' vorn-suporte 2>/dev/null)" ] ||
    fail "o pacote ainda consta: $(dentro dpkg-query -W -f='${db:Status-Abbrev}' vorn-suporte)"
echo "ok: dpkg --purge levou os dados"
