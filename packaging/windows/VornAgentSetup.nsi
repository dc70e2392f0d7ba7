; VornAgentSetup.exe: installs the agent and the desktop client, their shortcuts and the uninstaller.
;   /SERVERURL="<address>" /ENROLLTOKEN="<code>"  configure the agent with its provision command, which
;                                                registers and starts the VornAgent service
;   /S                                           silent, for managed deployment; exit code 0 when all went
;                                                well, 2 for refused switches, 3 when provision failed
; Without the switches the machine is configured later from the client; a service registered by an earlier
; installation is started again with its saved configuration.
!include "comum.nsh"
VIAddVersionKey /LANG=0 "FileDescription" "Instalação do Vorn Suporte"

Name "${PRODUTO}"
Caption "Instalação do ${PRODUTO} ${VERSAO}"

!define MUI_FINISHPAGE_NOAUTOCLOSE
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "PortugueseBR"

; Signs the uninstaller as makensis writes it into the package.
!uninstfinalize `${ASSINAR} "%1"` = 0

Var Servidor
Var Codigo
Var ServicoAtivo

; The switches' values go between double quotes on the agent's command line, so a quote or a backslash
; (which would escape the closing quote) could add arguments of their own; no address or code has them.
!macro RecusarSeInseguro valor nome
    Push $R8
    Push $R7
    StrLen $R8 "${valor}"
    ${For} $R7 1 $R8
        IntOp $R7 $R7 - 1
        StrCpy $9 "${valor}" 1 $R7
        IntOp $R7 $R7 + 1
        ${If} $9 == '"'
        ${OrIf} $9 == "\"
            MessageBox MB_ICONSTOP "O valor de ${nome} não pode conter aspas nem barras invertidas." /SD IDOK
            SetErrorLevel 2
            Quit
        ${EndIf}
    ${Next}
    Pop $R7
    Pop $R8
!macroend

Function .onInit
    SetShellVarContext all
    SetRegView 64
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/SERVERURL=" $Servidor
    ${If} ${Errors}
        StrCpy $Servidor ""
    ${EndIf}
    ClearErrors
    ${GetOptions} $0 "/ENROLLTOKEN=" $Codigo
    ${If} ${Errors}
        StrCpy $Codigo ""
    ${EndIf}
    !insertmacro RecusarSeInseguro $Servidor "/SERVERURL"
    !insertmacro RecusarSeInseguro $Codigo "/ENROLLTOKEN"
FunctionEnd

Section "Vorn Suporte"
    SetShellVarContext all
    SetRegView 64

    ; An earlier installation: its service is stopped so its program can be replaced, and noted so it is
    ; started again afterwards.
    StrCpy $ServicoAtivo 0
    ${If} ${FileExists} "$INSTDIR\vorn-agent.exe"
        DetailPrint "Parando o serviço VornAgent..."
        nsExec::ExecToLog '"$INSTDIR\vorn-agent.exe" stop'
        Pop $0
        ${If} $0 == 0
            StrCpy $ServicoAtivo 1
        ${EndIf}
    ${EndIf}
    DetailPrint "Fechando o ${PRODUTO}..."
    !insertmacro EncerrarCliente 30

    SetOutPath "$INSTDIR"
    SetOverwrite on
    File "/oname=vorn-agent.exe" "${AGENTE}"
!ifdef CLIENTE
    File "/oname=VornSuporte.exe" "${CLIENTE}"
    !insertmacro CriarAtalhos
!endif

    WriteUninstaller "$INSTDIR\${DESINSTALADOR}"
    WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "DisplayName" "${PRODUTO}"
    WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "DisplayVersion" "${VERSAO}"
    WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "Publisher" "${EDITORA}"
    WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "InstallLocation" "$INSTDIR"
!ifdef CLIENTE
    WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "DisplayIcon" "$INSTDIR\VornSuporte.exe"
!else
    WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "DisplayIcon" "$INSTDIR\${DESINSTALADOR}"
!endif
    WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "UninstallString" '"$INSTDIR\${DESINSTALADOR}"'
    WriteRegStr HKLM "${CHAVE_DESINSTALAR}" "QuietUninstallString" '"$INSTDIR\${DESINSTALADOR}" /S'
    WriteRegDWORD HKLM "${CHAVE_DESINSTALAR}" "NoModify" 1
    WriteRegDWORD HKLM "${CHAVE_DESINSTALAR}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKLM "${CHAVE_DESINSTALAR}" "EstimatedSize" $0

    ${If} $Servidor != ""
    ${OrIf} $Codigo != ""
        DetailPrint "Configurando o monitoramento desta máquina..."
        StrCpy $1 "provision"
        ${If} $Servidor != ""
            StrCpy $1 '$1 -server="$Servidor"'
        ${EndIf}
        ${If} $Codigo != ""
            StrCpy $1 '$1 -code="$Codigo"'
        ${EndIf}
        nsExec::ExecToStack '"$INSTDIR\vorn-agent.exe" $1'
        Pop $0
        Pop $2
        DetailPrint $2
        ${If} $0 != 0
            MessageBox MB_ICONEXCLAMATION "O ${PRODUTO} foi instalado, mas o monitoramento não foi ligado:$\r$\n$2" /SD IDOK
            SetErrorLevel 3
        ${EndIf}
    ${ElseIf} $ServicoAtivo == 1
        DetailPrint "Iniciando o serviço VornAgent..."
        nsExec::ExecToLog '"$INSTDIR\vorn-agent.exe" start'
        Pop $0
    ${EndIf}

    ${IfNot} ${Silent}
        !insertmacro IniciarClienteDoUsuario
    ${EndIf}
SectionEnd

Function un.onInit
    SetShellVarContext all
    SetRegView 64
FunctionEnd

; Removes what the installation put in place: the client, the service, the shortcuts, the folder and the
; uninstall entry. The agent's data folder (configuration, credential, queue, log) stays, as every removal of
; the product leaves it.
Section "Uninstall"
    SetShellVarContext all
    SetRegView 64
    DetailPrint "Fechando o ${PRODUTO}..."
    nsExec::Exec '"$SYSDIR\taskkill.exe" /IM VornSuporte.exe /F'
    Pop $0
    ${If} ${FileExists} "$INSTDIR\vorn-agent.exe"
        DetailPrint "Removendo o serviço VornAgent..."
        nsExec::ExecToLog '"$INSTDIR\vorn-agent.exe" stop'
        Pop $0
        nsExec::ExecToLog '"$INSTDIR\vorn-agent.exe" uninstall'
        Pop $0
    ${EndIf}
    Delete "$SMSTARTUP\${PRODUTO}.lnk"
    Delete "$SMPROGRAMS\${PRODUTO}.lnk"
    ; A program that has just ended can hold its file a moment longer.
    StrCpy $1 0
    ${Do}
        RMDir /r "$INSTDIR"
        ${IfNot} ${FileExists} "$INSTDIR\*.*"
            ${Break}
        ${EndIf}
        IntOp $1 $1 + 1
        ${If} $1 >= 20
            ${Break}
        ${EndIf}
        Sleep 1000
    ${Loop}
    ; The company folder goes only when nothing else of it is left.
    RMDir "$INSTDIR\.."
    DeleteRegKey HKLM "${CHAVE_DESINSTALAR}"
SectionEnd
