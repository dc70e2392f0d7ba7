#!/usr/bin/env bash
# The Debian package installed, checked and removed by dpkg in a private mount namespace: /etc, /opt, /usr
# and /var are overlays and /run a fresh tmpfs seen only by this script, and systemctl and pkill are stubs
# that log their arguments (tests/e2e/lib.sh), so the machine's package database, services and files stay
# as they were. The package's signature is checked as the client's update checks it, and refused once the
# package is changed.
# Between installation and removal, the client's own update installs a newer signed package from the
# reference server's HTTPS portal and refuses a changed one.
#   instalacao_linux.sh <vorn-suporte_<versão>_amd64.deb> <sonda-pacote> <atualizar-cliente> <vorn-devserver>
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"
pacote=$1
sonda=$2
atualizar=$3
devserver=$4
fixtures="$(cd "$(dirname "${BASH_SOURCE[0]}")/../fixtures" && pwd)/assinatura"
tls="$fixtures/../atualizacao"
[ -f "$pacote" ] || { echo "SKIP: sem $pacote (cmake --build --preset linux --target package)"; exit 77; }
in_sandbox "$@"

tmp=$(mktemp -d -t vorn-deb.XXXXXX)
server_pid=""
trap '[ -n "$server_pid" ] && kill "$server_pid"; umount -l "$tmp/ov" 2>/dev/null; rm -rf "$tmp"' EXIT
fail() {
    echo "FALHOU: $*" >&2
    echo "--- servidor" >&2; cat "$tmp/server.err" >&2 || true
    echo "--- dpkg" >&2; cat "$tmp/dpkg.out" >&2 || true
    echo "--- chamadas" >&2; cat "$tmp/calls.log" >&2 || true
    exit 1
}

# Changes one byte of a file (to a different value, whatever it was).
alterar_byte() { # file offset
    local b
    b=$(od -An -tu1 -j "$2" -N1 "$1" | tr -d ' ')
    printf "$(printf '\\%03o' $(((b + 1) % 256)))" | dd of="$1" bs=1 seek="$2" count=1 conv=notrunc 2>/dev/null
}

# The signature beside the package passes the client's check; a copy with one byte changed does not.
"$sonda" assinatura "$pacote" "$fixtures/ca.pem" >"$tmp/assinante" 2>&1 || fail "assinatura recusada: $(cat "$tmp/assinante")"
grep -q "^Vorn Test Signer " "$tmp/assinante" || fail "assinante inesperado: $(cat "$tmp/assinante")"
cp "$pacote" "$tmp/alterado.deb"
cp "$pacote.p7s" "$tmp/alterado.deb.p7s"
alterar_byte "$tmp/alterado.deb" 200
if "$sonda" assinatura "$tmp/alterado.deb" "$fixtures/ca.pem" >"$tmp/recusa" 2>&1; then
    fail "um pacote alterado passou na conferência"
fi
grep -q "assinatura inválida" "$tmp/recusa" || fail "recusa inesperada: $(cat "$tmp/recusa")"

# The sandbox: writable copies of the system's folders in a tmpfs (overlay upper folders need one).
mkdir -p "$tmp/ov"
mount -t tmpfs tmpfs "$tmp/ov" || { echo "SKIP: sem tmpfs"; exit 77; }
for d in etc opt usr var; do
    mkdir -p "$tmp/ov/$d/up" "$tmp/ov/$d/work"
    mount -t overlay overlay -o "lowerdir=/$d,upperdir=$tmp/ov/$d/up,workdir=$tmp/ov/$d/work" "/$d" ||
        { echo "SKIP: sem overlay em /$d"; exit 77; }
done
mount -t tmpfs tmpfs /run
mkdir -p /run/systemd/system  # what maintainer scripts take as "systemd runs this machine"
sandbox_stubs

inst="/opt/Talmeq/Vorn Suporte"
unidade=/etc/systemd/system/VornAgent.service
menu=/usr/share/applications/vorn-suporte.desktop
logon=/etc/xdg/autostart/vorn-suporte.desktop
com_cliente=0
dpkg-deb -c "$pacote" >"$tmp/conteudo"
grep -q "/VornSuporte$" "$tmp/conteudo" && com_cliente=1

modo() { stat -c '%a %U:%G' "$1"; }

VORN_SERVER_URL="http://127.0.0.1:8080/" VORN_ENROLL_TOKEN="r4tw-9pnc" dpkg -i "$pacote" >"$tmp/dpkg.out" 2>&1 ||
    fail "dpkg -i falhou"
dpkg-query -W -f='${db:Status-Abbrev}' vorn-suporte | grep -q '^ii' || fail "o pacote não ficou instalado"
[ "$(modo "$inst/vorn-agent")" = "755 root:root" ] || fail "vorn-agent: $(modo "$inst/vorn-agent")"
if [ $com_cliente = 1 ]; then
    [ "$(modo "$inst/VornSuporte")" = "755 root:root" ] || fail "VornSuporte: $(modo "$inst/VornSuporte")"
    # The window module beside the program, which loads it from its own folder.
    [ "$(modo "$inst/libvornsuporte-gtk.so")" = "644 root:root" ] ||
        fail "módulo da janela: $(modo "$inst/libvornsuporte-gtk.so")"
    for f in "$menu" "$logon"; do
        [ "$(modo "$f")" = "644 root:root" ] || fail "$f: $(modo "$f")"
    done
    grep -qx "Exec=\"$inst/VornSuporte\"" "$menu" || fail "entrada do menu: $(cat "$menu")"
    grep -qx "Exec=\"$inst/VornSuporte\" --startup" "$logon" || fail "entrada de logon: $(cat "$logon")"
    # Both entries name the icon, which the theme holds as a drawing and as a picture.
    for f in "$menu" "$logon"; do
        grep -qx "Icon=vorn-suporte" "$f" || fail "$f sem ícone: $(cat "$f")"
    done
    for f in /usr/share/icons/hicolor/scalable/apps/vorn-suporte.svg /usr/share/icons/hicolor/256x256/apps/vorn-suporte.png; do
        [ "$(modo "$f")" = "644 root:root" ] || fail "ícone $f: $(modo "$f" 2>&1)"
    done
else
    echo "aviso: pacote sem o VornSuporte; entradas do menu e de logon não conferidas"
fi

# postinst handed the environment's address and code to provision: saved, unit written, service started.
grep -q '"server_url": "http://127.0.0.1:8080"' /var/lib/VornAgent/config.json || fail "config.json: $(cat /var/lib/VornAgent/config.json)"
grep -q '"enroll_token": "R4TW9PNC"' /var/lib/VornAgent/config.json || fail "código não normalizado"
grep -qF "ExecStart=\"$inst/vorn-agent\"" "$unidade" || fail "unidade: $(cat "$unidade" 2>&1)"
grep -qx "systemctl enable VornAgent.service" "$tmp/calls.log" || fail "a unidade não foi habilitada"
grep -qx "systemctl start VornAgent.service" "$tmp/calls.log" || fail "o serviço não foi iniciado"

# The agent's removal finds the package in dpkg's database, as it finds an uninstaller in the registry.
[ "$("$sonda" desinstalador vorn-suporte)" = "dpkg --purge vorn-suporte" ] || fail "consulta de desinstalação"

# Upgrade (the same package again): the registered service is restarted, not unregistered.
: >"$tmp/calls.log"
dpkg -i "$pacote" >"$tmp/dpkg.out" 2>&1 || fail "reinstalação falhou"
grep -q "^systemctl start VornAgent.service" "$tmp/calls.log" || fail "o serviço não voltou após a atualização"
! grep -q "^systemctl disable" "$tmp/calls.log" || fail "a atualização desregistrou o serviço"

# The client's update. The newer release is this package with its version raised, signed as the build signs.
versao=$(dpkg-deb -f "$pacote" Version)
mais_um() { echo "$1" | awk -F. -v OFS=. '{ $NF = $NF + 1; print }'; }
nova=$(mais_um "$versao")
mkdir -p "$tmp/novo" "$tmp/usuario"
dpkg-deb -R "$pacote" "$tmp/novo/raiz"
sed -i "s/^Version: .*/Version: $nova/" "$tmp/novo/raiz/DEBIAN/control"
novo="$tmp/novo/vorn-suporte_${nova}_amd64.deb"
dpkg-deb --root-owner-group -b "$tmp/novo/raiz" "$novo" >/dev/null
openssl cms -sign -binary -md sha256 -in "$novo" -signer "$fixtures/signer.pem" -inkey "$fixtures/signer.key" \
    -certfile "$fixtures/ca.pem" -outform DER -out "$novo.p7s"

db="$tmp/dev.db"
"$devserver" serve -listen 127.0.0.1:0 -db "$db" -portal-listen 127.0.0.1:0 -tls-cert "$tls/tls-server.pem" \
    -tls-key "$tls/tls-server.key" >"$tmp/server.out" 2>"$tmp/server.err" &
server_pid=$!
wait_for 10 "o portal não disse o endereço" grep -q '^portal em https://' "$tmp/server.out"
portal=$(sed -n 's/^portal em //p' "$tmp/server.out")
"$devserver" portal-publish -db "$db" -entry cliente -version "$nova" -file "$novo" -signature "$novo.p7s" >/dev/null

# pkexec: runs the command as given (this script is root already), logging it and its end.
printf '#!/bin/sh\necho "pkexec $*" >>"%s"\n"$@" >>"%s" 2>&1\necho "fim $?" >>"%s"\n' \
    "$tmp/calls.log" "$tmp/dpkg.out" "$tmp/pkexec.fim" >"$tmp/pkexec"
chmod 755 "$tmp/pkexec"
: >"$tmp/calls.log"
"$atualizar" "$portal" "$tls/tls-ca.pem" "$fixtures/ca.pem" "$tmp/pkexec" "$tmp/usuario" >"$tmp/atualizar.out" 2>&1 ||
    fail "a atualização não começou: $(cat "$tmp/atualizar.out")"
grep -q "\"disponivel\":true" "$tmp/atualizar.out" || fail "versão nova não oferecida: $(cat "$tmp/atualizar.out")"
grep -qx "Instalando a versão $nova. O Vorn Suporte vai fechar e abrir de novo já atualizado." "$tmp/atualizar.out" ||
    fail "resposta inesperada: $(cat "$tmp/atualizar.out")"
wait_for 60 "o dpkg da atualização não terminou" test -s "$tmp/pkexec.fim"
grep -qx "fim 0" "$tmp/pkexec.fim" || fail "o dpkg da atualização falhou"
grep -q "^pkexec /usr/bin/dpkg -i $tmp/usuario/vorn-update-" "$tmp/calls.log" || fail "chamada: $(cat "$tmp/calls.log")"
[ "$(dpkg-query -W -f='${Version} ${db:Status-Abbrev}' vorn-suporte)" = "$nova ii " ] ||
    fail "a versão nova não ficou instalada: $(dpkg-query -W -f='${Version} ${db:Status-Abbrev}' vorn-suporte)"

# A changed package published with the same signature: refused with the client's message, nothing started,
# and nothing left in the temporary folder but the earlier run's package.
outra=$(mais_um "$nova")
cp "$novo" "$tmp/alterado2.deb"
alterar_byte "$tmp/alterado2.deb" 200
cmp -s "$novo" "$tmp/alterado2.deb" && fail "o pacote não foi alterado"
"$devserver" portal-publish -db "$db" -entry cliente -version "$outra" -file "$tmp/alterado2.deb" \
    -name "vorn-suporte_${outra}_amd64.deb" -signature "$novo.p7s" >/dev/null
: >"$tmp/calls.log"
antes=$(ls "$tmp/usuario")
if "$atualizar" "$portal" "$tls/tls-ca.pem" "$fixtures/ca.pem" "$tmp/pkexec" "$tmp/usuario" >"$tmp/atualizar.out" 2>&1; then
    fail "um pacote alterado foi instalado: $(cat "$tmp/atualizar.out")"
fi
grep -qx "A assinatura do arquivo baixado é inválida. Atualização cancelada." "$tmp/atualizar.out" ||
    fail "recusa inesperada: $(cat "$tmp/atualizar.out")"
[ ! -s "$tmp/calls.log" ] || fail "algo foi iniciado: $(cat "$tmp/calls.log")"
[ "$(ls "$tmp/usuario")" = "$antes" ] || fail "o pacote recusado ficou no temporário"
[ "$(dpkg-query -W -f='${Version}' vorn-suporte)" = "$nova" ] || fail "a versão instalada mudou"

: >"$tmp/calls.log"
dpkg -r vorn-suporte >"$tmp/dpkg.out" 2>&1 || fail "dpkg -r falhou"
grep -qx "pkill -x VornSuporte" "$tmp/calls.log" || fail "o cliente não foi fechado"
grep -qx "systemctl stop VornAgent.service" "$tmp/calls.log" || fail "o serviço não foi parado"
[ ! -e "$unidade" ] || fail "a unidade ficou"
[ ! -e "$inst" ] || fail "a pasta de instalação ficou: $(ls -la "$inst")"
[ ! -e "$menu" ] || fail "a entrada do menu ficou"
[ -s /var/lib/VornAgent/config.json ] || fail "a remoção simples apagou os dados do agente"

dpkg --purge vorn-suporte >"$tmp/dpkg.out" 2>&1 || fail "dpkg --purge falhou"
[ ! -e /var/lib/VornAgent ] || fail "purge deixou os dados do agente"
[ ! -e "$logon" ] || fail "purge deixou a entrada de logon"
! dpkg-query -W vorn-suporte >/dev/null 2>&1 || dpkg-query -W -f='${db:Status-Abbrev}' vorn-suporte | grep -q '^[up]n' ||
    fail "o pacote continua no banco do dpkg"
echo "ok: pacote instalado, serviço registrado e removido, assinatura conferida (tamanho $(stat -c %s "$pacote") bytes)"
