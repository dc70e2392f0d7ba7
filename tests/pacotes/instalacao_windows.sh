#!/usr/bin/env bash
# VornAgentSetup.exe under Wine, as a managed deployment runs it: silent, with the server's address and an
# installation code, against the reference server on 127.0.0.1. Then: the programs and shortcuts are in
# place, the VornAgent service runs and the machine enrols and, once approved, is "conectado"; the agent's
# own uninstall look-up finds the package's uninstall entry; its quiet uninstall command removes the
# service, the shortcuts and the folder, and leaves the agent's data folder.
#   instalacao_windows.sh <VornAgentSetup.exe> <sonda-pacote.exe> <vorn-devserver> <com cliente 0|1>
set -euo pipefail
setup=$1
sonda=$2
devserver=$3
com_cliente=$4

[ -x "$devserver" ] || { echo "SKIP: sem o servidor de referência em $devserver (construa o preset linux)"; exit 77; }
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
export WINEPREFIX="${WINEPREFIX:-$root/build/windows/wineprefix}" WINEDEBUG=-all WINEARCH=win64
[ -d "$WINEPREFIX/drive_c" ] || { echo "SKIP: sem prefixo do Wine (scripts/wine-session.sh start)"; exit 77; }

c="$WINEPREFIX/drive_c"
inst="$c/Program Files/Talmeq/Vorn Suporte"
menu="$c/ProgramData/Microsoft/Windows/Start Menu/Programs"
dados="$c/ProgramData/VornAgent"
tmp=$(mktemp -d -t vorn-pacote.XXXXXX)
db=$tmp/dev.db
server_pid=""

# Runs a Windows command line exactly as written (quotes and all) through a batch file, as an administrator
# would type it; the output goes through a file so no Wine helper holds the test's pipes.
win() { # command-line
    printf '@echo off\r\n%s\r\nexit /b %%ERRORLEVEL%%\r\n' "$1" >"$tmp/cmd.bat"
    local st=0
    wine cmd /c "$(winepath -w "$tmp/cmd.bat")" >"$tmp/win.out" 2>&1 </dev/null || st=$?
    tr -d '\r' <"$tmp/win.out"
    return $st
}

servico_registrado() { wine reg query 'HKLM\System\CurrentControlSet\Services\VornAgent' >/dev/null 2>&1 </dev/null; }
entrada_registrada() {
    wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VornSuporte' >/dev/null 2>&1 </dev/null
}

# Whatever an interrupted run left in the prefix goes, so each run starts from a machine without the product.
limpar_prefixo() {
    if [ -e "$inst/vorn-agent.exe" ]; then
        win "\"$(winepath -w "$inst/vorn-agent.exe")\" stop" >/dev/null 2>&1 || true
        win "\"$(winepath -w "$inst/vorn-agent.exe")\" uninstall" >/dev/null 2>&1 || true
    fi
    wine reg delete 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VornSuporte' /f >/dev/null 2>&1 </dev/null || true
    rm -rf "$inst" "$dados" "$menu/Vorn Suporte.lnk" "$menu/StartUp/Vorn Suporte.lnk"
}

cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    limpar_prefixo
    rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
    echo "FALHOU: $*" >&2
    echo "--- servidor" >&2; cat "$tmp/server.err" >&2 || true
    echo "--- agent.log" >&2; cat "$dados/agent.log" >&2 || true
    echo "--- last-snapshot.json" >&2; cat "$dados/last-snapshot.json" >&2 || true
    exit 1
}

source "$root/tests/support/wait_for.sh"

agora() { date +%s.%N; }
desde() { awk -v a="$1" -v b="$(agora)" 'BEGIN { printf "%.1f", b - a }'; }

# The package passes the check the client's update applies to a downloaded VornClientSetup.exe.
assinante=$(wine "$(winepath -w "$sonda")" assinatura "$(winepath -w "$setup")" 2>&1 </dev/null | tr -d '\r') ||
    fail "a assinatura do pacote foi recusada: $assinante"
[[ "$assinante" == "Vorn Test Signer "* ]] || fail "assinante inesperado: $assinante"

limpar_prefixo
"$devserver" serve -listen 127.0.0.1:0 -db "$db" >"$tmp/server.out" 2>"$tmp/server.err" &
server_pid=$!
wait_for 10 "o servidor não disse o endereço" grep -q '^ouvindo em http://127\.0\.0\.1:' "$tmp/server.out"
url=$(sed -n 's/^ouvindo em //p' "$tmp/server.out")
code=$("$devserver" code-create -db "$db" -company "Loja Instalada")

# A switch value that could close its quotes on the agent's command line is refused before anything is
# installed.
st=0
win "\"$(winepath -w "$setup")\" /S /SERVERURL=\"$url\\\" /ENROLLTOKEN=\"$code\"" >/dev/null || st=$?
[ "$st" -eq 2 ] || fail "um endereço com barra invertida não foi recusado (código $st)"
[ ! -e "$inst" ] || fail "o instalador recusado instalou algo"

inicio=$(agora)
win "\"$(winepath -w "$setup")\" /S /SERVERURL=\"$url\" /ENROLLTOKEN=\"$code\"" ||
    fail "o instalador terminou com erro ($?)"
t_instalador=$(desde "$inicio")

[ -f "$inst/vorn-agent.exe" ] || fail "vorn-agent.exe não foi instalado"
[ -f "$inst/Desinstalar Vorn Suporte.exe" ] || fail "o desinstalador não foi gravado"
if [ "$com_cliente" = 1 ]; then
    [ -f "$inst/VornSuporte.exe" ] || fail "VornSuporte.exe não foi instalado"
    [ -f "$menu/Vorn Suporte.lnk" ] || fail "atalho do menu Iniciar ausente"
    [ -f "$menu/StartUp/Vorn Suporte.lnk" ] || fail "atalho de inicialização ausente"
fi
for f in vorn-agent.exe "Desinstalar Vorn Suporte.exe"; do
    osslsigncode verify -in "$inst/$f" -CAfile "$root/tests/fixtures/assinatura/ca.pem" >/dev/null 2>&1 ||
        fail "$f não está assinado"
done
servico_registrado || fail "o serviço VornAgent não foi registrado"
grep -q "\"server_url\": \"$url\"" "$dados/config.json" || fail "provision não gravou o servidor"

the_machine() { "$devserver" machines -db "$db" | cut -f1; }
wait_for 60 "a máquina não se inscreveu" test -n "$(the_machine)"
t_inscricao=$(desde "$inicio")
"$devserver" approve -db "$db" -machine "$(the_machine)" >/dev/null
wait_for 60 "a máquina aprovada não ficou conectada" grep -q '"estado": "conectado"' "$dados/last-snapshot.json"
t_conectado=$(desde "$inicio")

desinstalar=$(wine "$(winepath -w "$sonda")" desinstalador vornsuporte 2>&1 </dev/null | tr -d '\r') ||
    fail "a consulta do agente não achou a entrada de desinstalação: $desinstalar"
[ "$desinstalar" = "\"C:\\Program Files\\Talmeq\\Vorn Suporte\\Desinstalar Vorn Suporte.exe\" /S" ] ||
    fail "comando de desinstalação inesperado: $desinstalar"
# The entry shows the client's icon (the agent carries none); without the client, the uninstaller's.
icone_esperado="C:\\Program Files\\Talmeq\\Vorn Suporte\\Desinstalar Vorn Suporte.exe"
[ "$com_cliente" = 1 ] && icone_esperado="C:\\Program Files\\Talmeq\\Vorn Suporte\\VornSuporte.exe"
icone=$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\VornSuporte' /v DisplayIcon \
    2>/dev/null </dev/null | tr -d '\r' | sed -n 's/^ *DisplayIcon *REG_SZ *//p')
[ "$icone" = "$icone_esperado" ] || fail "ícone da entrada de desinstalação: $icone"

# The uninstaller copies itself to the temporary folder and returns at once; the copy does the work.
win "$desinstalar" || fail "o desinstalador terminou com erro ($?)"
wait_for 60 "a pasta de instalação não foi removida" test ! -e "$inst"
for f in "$menu/Vorn Suporte.lnk" "$menu/StartUp/Vorn Suporte.lnk"; do
    [ ! -e "$f" ] || fail "atalho não removido: $f"
done
wait_for 10 "o serviço continua registrado" eval '! servico_registrado'
! entrada_registrada || fail "a entrada de desinstalação ficou no registro"
[ -s "$dados/config.json" ] || fail "a desinstalação apagou os dados do agente"

echo "ok: instalado, inscrito, conectado e removido"
echo "tempos (s): instalador $t_instalador, inscrição $t_inscricao, primeiro snapshot entregue $t_conectado"
echo "tamanhos (bytes): pacote $(stat -c %s "$setup")"
