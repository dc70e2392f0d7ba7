; VornClientSetup.exe: the client's update. Waits for the running client to close (it closes itself once it
; has started this package), replaces it in the installation folder, refreshes its shortcuts and starts it
; again for the logged-on user. /S runs it without a window.
!include "comum.nsh"
VIAddVersionKey /LANG=0 "FileDescription" "Atualização do Vorn Suporte"

Name "${PRODUTO}"
Caption "Atualização do ${PRODUTO} ${VERSAO}"
AutoCloseWindow true

!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

Function .onInit
    SetShellVarContext all
    SetRegView 64
FunctionEnd

Section "Vorn Suporte"
    SetShellVarContext all
    SetRegView 64
    DetailPrint "Aguardando o ${PRODUTO} fechar..."
    !insertmacro EncerrarCliente 45

    SetOutPath "$INSTDIR"
    SetOverwrite on
    File "/oname=VornSuporte.exe" "${CLIENTE}"
    !insertmacro CriarAtalhos
    ; The uninstall entry, when the full package made one, now names this version.
    ClearErrors
    ReadRegStr $0 HKLM "${CHAVE_DESINSTALAR}" "DisplayName"
    ${IfNot} ${Errors}
        WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "DisplayVersion" "${VERSAO}"
    ${EndIf}

    !insertmacro IniciarClienteDoUsuario
SectionEnd
