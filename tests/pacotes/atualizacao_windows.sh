#!/usr/bin/env bash
# The desktop client's own update under Wine, as a user meets it: the product installed by VornAgentSetup.exe,
# a newer VornClientSetup.exe published on the reference server's HTTPS portal, and the installed
# VornSuporte.exe (windowless: Wine has no WebView2) asked through its page transport, as the page asks it.
# CheckUpdate offers the newer version; ApplyUpdate downloads it, checks it and starts it; the page's
# Encerrar closes the client; the package replaces the program and starts it again, and the client that
# comes back reports the new version. Then the same package signed by the other test signer is refused with
# the user's message and nothing is started.
# The client asks the portal the build names (VORN_PORTAL_BASE, https://127.0.0.1:<port> in development
# builds), so the portal listens on that port; runs on one machine wait for each other on a lock.
#   atualizacao_windows.sh <VornAgentSetup.exe> <VornClientSetup.exe novo> <o mesmo, outro assinante>
#                          <versão nova> <versão instalada> <portal> <raiz-tls.exe> <vorn-devserver>
set -euo pipefail
setup=$1
novo=$2
outro=$3
nova=$4
atual=$5
portal=$6
raiz=$7
devserver=$8

[ -x "$devserver" ] || { echo "SKIP: sem o servidor de referência em $devserver (construa o preset linux)"; exit 77; }
[[ "$portal" =~ ^https://127\.0\.0\.1:([0-9]+)/?$ ]] ||
    { echo "SKIP: o portal desta construção ($portal) não é um endereço de teste em 127.0.0.1"; exit 77; }
porta=${BASH_REMATCH[1]}
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build/windows/wineprefix}" WINEDEBUG=-all WINEARCH=win64
[ -d "$WINEPREFIX/drive_c" ] || { echo "SKIP: sem prefixo do Wine (scripts/wine-session.sh start)"; exit 77; }
tls="$root/tests/fixtures/atualizacao"

c="$WINEPREFIX/drive_c"
inst="$c/Program Files/Talmeq/Vorn Suporte"
menu="$c/ProgramData/Microsoft/Windows/Start Menu/Programs"
dados="$c/ProgramData/VornAgent"
tmp=$(mktemp -d -t vorn-atualizacao.XXXXXX)
server_pid=""
cliente_pid=""
xvfb_pid=""

# The portal's port is the build's: one run at a time on this machine.
exec 9>"/tmp/vorn-portal-$porta.lock"
flock -w 240 9 || { echo "FALHOU: outra execução segura a porta $porta" >&2; exit 1; }

# The package is started as the client starts it, without /S: its window needs a display, which Wine makes
# only on a desktop created with one. So the client runs on a desktop of its own (explorer /desktop) on a
# private Xvfb; Wine's browser launcher is switched off, so the page's address reaches no host browser.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$tmp/display" >/dev/null 2>&1 9>&- &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { echo "FALHOU: o Xvfb não abriu" >&2; exit 1; }
export DISPLAY=":$(head -1 "$tmp/display")" WINEDLLOVERRIDES="winebrowser.exe=d"

# Wine's programs inherit open descriptors: the lock stays with this script.
wine() { command wine "$@" 9>&-; }

win() { # command-line, run through a batch file as an administrator would type it
    printf '@echo off\r\n%s\r\nexit /b %%ERRORLEVEL%%\r\n' "$1" >"$tmp/cmd.bat"
    local st=0
    wine cmd /c "$(winepath -w "$tmp/cmd.bat")" >"$tmp/win.out" 2>&1 </dev/null || st=$?
    tr -d '\r' <"$tmp/win.out"
    return $st
}

# The pids of this prefix's processes whose command line matches (other prefixes may run their own).
do_prefixo() { # padrão
    local p
    for p in $(pgrep -f "$1" || true); do
        tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$p"
    done
    return 0
}
clientes() { do_prefixo '^C:.Program Files.Talmeq.Vorn Suporte.VornSuporte\.exe'; }
instaladores() { do_prefixo 'vorn-update-[0-9a-f]+'; }  # a package runs from its download folder
# A package still running would start a client after the test.
encerrar_clientes() {
    local p
    for p in $(instaladores) $(clientes); do kill "$p" 2>/dev/null || true; done
}

limpar_prefixo() {
    encerrar_clientes
    if [ -e "$inst/vorn-agent.exe" ]; then
        win "\"$(winepath -w "$inst/vorn-agent.exe")\" stop" >/dev/null 2>&1 || true
        win "\"$(winepath -w "$inst/vorn-agent.exe")\" uninstall" >/dev/null 2>&1 || true
    fi
    wine reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VornSuporte' /f >/dev/null 2>&1 </dev/null || true
    rm -rf "$inst" "$dados" "$menu/Vorn Suporte.lnk" "$menu/StartUp/Vorn Suporte.lnk"
    rm -rf "$c"/users/*/AppData/Local/Temp/vorn-update-* "$c"/windows/temp/vorn-update-*
}

cleanup() {
    set +e  # every step runs, whatever the one before it found
    [ -n "$cliente_pid" ] && kill "$cliente_pid" 2>/dev/null
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    limpar_prefixo
    wine "$(winepath -w "$raiz")" remover "$(winepath -w "$tls/tls-ca.pem")" >/dev/null 2>&1 </dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    rm -rf "$tmp"
    return 0
}
trap cleanup EXIT

fail() {
    echo "FALHOU: $*" >&2
    echo "--- servidor" >&2; cat "$tmp/server.err" >&2 || true
    for f in "$tmp"/cliente*.out; do echo "--- $f" >&2; tr -d '\r' <"$f" >&2 || true; done
    exit 1
}

source "$root/tests/support/wait_for.sh"

# The client's address (the last line it printed) in `page` and `token`.
endereco_em() { grep -a '^Vorn Suporte: http://127\.0\.0\.1:[0-9]*/#token=[0-9a-f]\{64\}' "$1" | tail -1 | tr -d '\r'; }
tem_endereco() { [ -n "$(endereco_em "$1" 2>/dev/null)" ]; }
ler_endereco() {
    local linha
    linha=$(endereco_em "$1")
    linha=${linha#Vorn Suporte: }
    page=${linha%%/#token=*}
    token=${linha##*#token=}
}
chamar() { # método [argumentos JSON]
    curl -sS --max-time 120 --fail-with-body -X POST -H "Authorization: Bearer $token" \
        -H 'Content-Type: application/json' --data "${2:-[]}" "$page/app/$1"
}

# Starts the installed client the way its shortcut does, its output in the file given.
iniciar_cliente() {
    wine explorer /desktop=vorn-atualizacao,1024x768 "$(winepath -w "$inst/VornSuporte.exe")" >"$1" 2>&1 </dev/null &
    cliente_pid=$!
    wait_for 30 "o cliente não disse o endereço" tem_endereco "$1"
    ler_endereco "$1"
}

# The portal's certificate for 127.0.0.1, by the test CA, named only in its subject: Wine's certificate
# check compares the server's name with the DNS names of subjectAltName and never with an IP address there,
# so the fixture's certificate (IP address 127.0.0.1 in subjectAltName) fails its check under Wine.
openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/C=BR/O=Talmeq Test/CN=127.0.0.1" \
    -keyout "$tmp/portal.key" -out "$tmp/portal.csr" 2>/dev/null
openssl x509 -req -in "$tmp/portal.csr" -CA "$tls/tls-ca.pem" -CAkey "$tls/tls-ca.key" -CAcreateserial \
    -CAserial "$tmp/ca.srl" -days 2 -sha256 -extfile <(printf 'extendedKeyUsage=serverAuth\nkeyUsage=digitalSignature\n') \
    -out "$tmp/portal.pem" 2>/dev/null || fail "certificado do portal"

limpar_prefixo
wine "$(winepath -w "$raiz")" adicionar "$(winepath -w "$tls/tls-ca.pem")" </dev/null ||
    fail "a CA de teste do portal não entrou nas raízes da máquina"

win "\"$(winepath -w "$setup")\" /S" || fail "o instalador terminou com erro ($?)"
[ -f "$inst/VornSuporte.exe" ] || fail "VornSuporte.exe não foi instalado"
instalado=$(sha256sum <"$inst/VornSuporte.exe")

"$devserver" serve -listen 127.0.0.1:0 -db "$tmp/dev.db" -portal-listen "127.0.0.1:$porta" \
    -tls-cert "$tmp/portal.pem" -tls-key "$tmp/portal.key" >"$tmp/server.out" 2>"$tmp/server.err" 9>&- &
server_pid=$!
wait_for 10 "o portal não abriu em 127.0.0.1:$porta" grep -q "^portal em https://127\.0\.0\.1:$porta" "$tmp/server.out"
pacotes_temporarios() { ls -d "$c"/users/*/AppData/Local/Temp/vorn-update-* "$c"/windows/temp/vorn-update-* 2>/dev/null || true; }

# The package signed by the other signer first: offered like any newer version, downloaded, refused.
"$devserver" portal-publish -db "$tmp/dev.db" -entry cliente -version "$nova" -file "$outro" >/dev/null
iniciar_cliente "$tmp/cliente1.out"
oferta=$(chamar CheckUpdate) || fail "CheckUpdate: $oferta"
grep -q '"disponivel":true' <<<"$oferta" || fail "versão nova não oferecida: $oferta"
grep -q "\"versao\":\"$nova\"" <<<"$oferta" || fail "versão oferecida errada: $oferta"
grep -q "\"atual\":\"$atual\"" <<<"$oferta" || fail "versão atual errada: $oferta"
resposta=$(chamar ApplyUpdate) || fail "ApplyUpdate: $resposta"
grep -q '"ok":false' <<<"$resposta" || fail "o pacote do outro assinante foi aceito: $resposta"
grep -qF "O arquivo baixado não foi assinado pela Vorn. Atualização cancelada." <<<"$resposta" ||
    fail "recusa inesperada: $resposta"
sleep 1
[ -z "$(instaladores)" ] || fail "um instalador foi iniciado: $(instaladores)"
[ -z "$(pacotes_temporarios)" ] || fail "o pacote recusado ficou no temporário: $(pacotes_temporarios)"
[ "$(sha256sum <"$inst/VornSuporte.exe")" = "$instalado" ] || fail "o cliente instalado mudou"
[ -n "$(clientes)" ] || fail "o cliente fechou depois da recusa"
chamar Status >/dev/null || fail "o cliente não responde depois da recusa"

# The package signed by the development signer: started, and the client comes back in the new version.
"$devserver" portal-publish -db "$tmp/dev.db" -entry cliente -version "$nova" -file "$novo" >/dev/null
oferta=$(chamar CheckUpdate) || fail "CheckUpdate: $oferta"
grep -q '"disponivel":true' <<<"$oferta" || fail "versão nova não oferecida: $oferta"
resposta=$(chamar ApplyUpdate) || fail "ApplyUpdate: $resposta"
grep -q '"ok":true' <<<"$resposta" || fail "a atualização não começou: $resposta"
grep -qF "Instalando a versão $nova. O Vorn Suporte vai fechar e abrir de novo já atualizado." <<<"$resposta" ||
    fail "mensagem inesperada: $resposta"
# The page closes the client once the package has started.
antigos=$(clientes)
chamar Encerrar >/dev/null || true
algum_antigo() { local p; for p in $antigos; do kill -0 "$p" 2>/dev/null && return 0; done; return 1; }
wait_for 30 "o cliente antigo não fechou" eval '! algum_antigo'


# The package replaces the program and starts it again (through Explorer, as the logged-on user).
wait_for 90 "o pacote não instalou o programa que carrega" cmp -s "$inst/VornSuporte.exe" "$(dirname "$novo")/VornSuporte.exe"
wait_for 60 "o cliente novo não voltou" eval '[ -n "$(clientes)" ]'
# Explorer starts the client without standard output (under Wine it is /dev/null), so the address the new
# client prints is lost; its process is the installed program, which, started again here, reports its version.
novos=$(clientes)
[ "$(wc -w <<<"$novos")" = 1 ] || fail "clientes rodando depois da atualização: $novos"
[ "$(tr '\0' '\n' <"/proc/$novos/cmdline" | head -1)" = "$(winepath -w "$inst/VornSuporte.exe")" ] ||
    fail "o cliente que voltou não é o programa instalado: $(tr '\0' ' ' <"/proc/$novos/cmdline")"
kill "$novos"
wait_for 30 "o cliente que voltou não fechou" eval '[ -z "$(clientes)" ]'
iniciar_cliente "$tmp/cliente2.out"
depois=$(chamar CheckUpdate) || fail "CheckUpdate no cliente novo: $depois"
grep -q "\"atual\":\"$nova\"" <<<"$depois" || fail "o cliente que voltou não está na versão nova: $depois"
grep -q '"disponivel":false' <<<"$depois" || fail "a mesma versão ainda é oferecida: $depois"
echo "ok: o cliente $atual foi atualizado para $nova e voltou"
