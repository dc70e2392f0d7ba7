; What both installation packages share: the 64-bit target, the installation folder and shortcuts where the
; programs look for them (the ProgramFiles folder, the all-users Start menu), the product's names, and the
; steps that stop and end the running programs before their files are replaced.
;
; Defined on makensis's command line (packaging/CMakeLists.txt): VERSAO, VERSAO_QUATRO (four numbers),
; AGENTE and CLIENTE (the programs to carry; CLIENTE may be absent), SAIDA (the package written),
; ASSINAR (the command that signs a file in place, given its path), ICONE (the product's icon file).

Unicode true
Target amd64-unicode
ManifestSupportedOS all
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include LogicLib.nsh
!include FileFunc.nsh
!include MUI2.nsh

; The product's icon on the package, its pages and the uninstaller (the client's own icon).
!define MUI_ICON "${ICONE}"
!define MUI_UNICON "${ICONE}"

!define PRODUTO "Vorn Suporte"
!define EDITORA "Talmeq"
; The uninstall entry's key name: the agent finds it by this word when it looks up an uninstall command.
!define CHAVE_DESINSTALAR "Software\Microsoft\Windows\CurrentVersion\Uninstall\VornSuporte"
!define DESINSTALADOR "Desinstalar Vorn Suporte.exe"
!define MUTEX_DO_CLIENTE "Local\VornSuporte.Instancia"

; The programs take their folder from ProgramFiles, so it is fixed here and never asked.
InstallDir "$PROGRAMFILES64\Talmeq\Vorn Suporte"
OutFile "${SAIDA}"
BrandingText "${EDITORA} — ${PRODUTO} ${VERSAO}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSAO_QUATRO}"
VIFileVersion "${VERSAO_QUATRO}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUTO}"
VIAddVersionKey /LANG=0 "CompanyName" "${EDITORA}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSAO}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSAO}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${EDITORA}"

; The package and, below, its uninstaller are signed as makensis finishes writing them.
!finalize `${ASSINAR} "%1"` = 0

; Waits up to `segundos` for the client of this session to end (its single-instance mutex disappears), then
; ends every client that is still running, of any user, as the removal does.
!macro EncerrarCliente segundos
    !define /redef /math DECIMOS ${segundos} * 10
    StrCpy $R9 0
    ${Do}
        System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${MUTEX_DO_CLIENTE}") p.r9'
        ${If} $9 P= 0
            ${Break}
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p r9)'
        ${If} $R9 >= ${DECIMOS}
            ${Break}
        ${EndIf}
        Sleep 100
        IntOp $R9 $R9 + 1
    ${Loop}
    nsExec::Exec '"$SYSDIR\taskkill.exe" /IM VornSuporte.exe /F'
    Pop $9
    ${If} $9 == 0
        ; A killed process lets go of its executable a moment after taskkill returns.
        Sleep 1000
    ${EndIf}
!macroend

; Starts the client for the user logged on to the desktop, not with this package's elevated rights:
; Explorer runs it as the user it belongs to.
!macro IniciarClienteDoUsuario
    ${If} ${FileExists} "$INSTDIR\VornSuporte.exe"
        Exec '"$WINDIR\explorer.exe" "$INSTDIR\VornSuporte.exe"'
    ${EndIf}
!macroend

; The two shortcuts the programs look for: the Start menu one and the one that starts the client at logon.
!macro CriarAtalhos
    SetShellVarContext all
    CreateShortCut "$SMPROGRAMS\${PRODUTO}.lnk" "$INSTDIR\VornSuporte.exe" "" "$INSTDIR\VornSuporte.exe" 0
    CreateShortCut "$SMSTARTUP\${PRODUTO}.lnk" "$INSTDIR\VornSuporte.exe" "--startup" \
        "$INSTDIR\VornSuporte.exe" 0 SW_SHOWMINIMIZED
!macroend
