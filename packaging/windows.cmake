# VornAgentSetup.exe (agent, client, shortcuts, uninstaller, the provision switches) and VornClientSetup.exe
# (the client's update), in this folder of the build tree. The programs they carry are stripped and signed
# copies; the packages and the uninstaller are signed as makensis writes them.
find_program(VORN_MAKENSIS makensis)
find_program(VORN_OSSLSIGNCODE osslsigncode)
if(NOT VORN_MAKENSIS OR NOT VORN_OSSLSIGNCODE)
  message(WARNING "makensis or osslsigncode not found: the Windows packages are not built (scripts/setup.sh installs them)")
  return()
endif()

set(VORN_NOME_ASSINADO "Vorn Suporte")
set(VORN_CARIMBO "")
if(VORN_SIGN_TIMESTAMP_URL)
  set(VORN_CARIMBO "-t \"${VORN_SIGN_TIMESTAMP_URL}\"")
endif()
set(assinar "${CMAKE_CURRENT_BINARY_DIR}/assinar.sh")
configure_file(windows/assinar.sh.in "${assinar}" @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

# makensis wants four numbers for the version resource.
string(REGEX MATCHALL "[0-9]+" partes "${VORN_VERSION}")
list(APPEND partes 0 0 0 0)
list(SUBLIST partes 0 4 partes)
list(JOIN partes "." versao_quatro)

set(pasta "${CMAKE_CURRENT_BINARY_DIR}/programas")
set(scripts "${CMAKE_CURRENT_SOURCE_DIR}/windows")
set(assinatura_deps "${assinar}" "${VORN_SIGN_CERT}" "${VORN_SIGN_KEY}" "${cadeia}")

# vorn_programa_assinado(target out_var): a stripped, signed copy of the target's program.
function(vorn_programa_assinado alvo saida)
  add_custom_command(
    OUTPUT "${pasta}/${alvo}.exe"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${pasta}"
    COMMAND ${CMAKE_STRIP} -o "${pasta}/${alvo}.exe" "$<TARGET_FILE:${alvo}>"
    COMMAND sh "${assinar}" "${pasta}/${alvo}.exe"
    DEPENDS ${alvo} ${assinatura_deps}
    COMMENT "Assinando ${alvo}.exe"
    VERBATIM)
  set(${saida} "${pasta}/${alvo}.exe" PARENT_SCOPE)
endfunction()

vorn_programa_assinado(vorn-agent agente)
set(icone "${PROJECT_SOURCE_DIR}/src/client/recursos/VornSuporte.ico")
set(defines -DVERSAO=${VORN_VERSION} -DVERSAO_QUATRO=${versao_quatro} "-DAGENTE=${agente}"
            "-DASSINAR=sh \"${assinar}\"" "-DICONE=${icone}")
set(programas "${agente}")
set(pacotes VornAgentSetup.exe)
if(TARGET VornSuporte)
  vorn_programa_assinado(VornSuporte cliente)
  list(APPEND defines "-DCLIENTE=${cliente}")
  list(APPEND programas "${cliente}")
  list(APPEND pacotes VornClientSetup.exe)
endif()

set(saidas "")
foreach(pacote ${pacotes})
  string(REPLACE ".exe" ".nsi" script "${pacote}")
  add_custom_command(
    OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/${pacote}"
    COMMAND "${VORN_MAKENSIS}" -V2 ${defines} "-DSAIDA=${CMAKE_CURRENT_BINARY_DIR}/${pacote}"
            "${scripts}/${script}"
    DEPENDS "${scripts}/${script}" "${scripts}/comum.nsh" "${icone}" ${programas} ${assinatura_deps}
    COMMENT "Gerando e assinando ${pacote}"
    VERBATIM)
  list(APPEND saidas "${CMAKE_CURRENT_BINARY_DIR}/${pacote}")
endforeach()
add_custom_target(vorn_pacotes_windows ALL DEPENDS ${saidas})
