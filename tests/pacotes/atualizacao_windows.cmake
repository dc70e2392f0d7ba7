# The client's update under Wine needs a client newer than the installed one: the same program built with a
# higher version (the only difference is the version text it reports), packed into VornClientSetup.exe by the
# package's own script and signed by the development signer; and the same package signed by the other test
# signer, which the update must refuse.
string(REGEX MATCH "^[0-9]+" maior "${VORN_VERSION}")
math(EXPR maior "${maior} + 1")
set(VORN_VERSAO_PROXIMA "${maior}.0.0")
set(proxima "${CMAKE_CURRENT_BINARY_DIR}/proxima")

add_executable(VornSuporte-proxima "${PROJECT_SOURCE_DIR}/src/client/programa.cpp"
                                   "${PROJECT_SOURCE_DIR}/src/client/main_windows.cpp"
                                   "${PROJECT_SOURCE_DIR}/src/appinfo/version.cpp" "${VORN_CLIENT_RC}")
# This object's Version() is linked before the library's, which is then never pulled in.
set_source_files_properties("${PROJECT_SOURCE_DIR}/src/appinfo/version.cpp" DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
                            PROPERTIES COMPILE_DEFINITIONS "VORN_VERSION=\"${VORN_VERSAO_PROXIMA}\"")
target_link_libraries(VornSuporte-proxima PRIVATE vorn_client_metodos vorn_client_shell vorn_client_page)
target_link_options(VornSuporte-proxima PRIVATE -municode -mwindows)

set(assinar "${PROJECT_BINARY_DIR}/packaging/assinar.sh")
set(assinar_outro "${CMAKE_CURRENT_SOURCE_DIR}/assinar_outro.sh")
set(outro "${PROJECT_SOURCE_DIR}/tests/fixtures/assinatura")
string(REPLACE "." ";" partes "${VORN_VERSAO_PROXIMA}.0")
list(JOIN partes "." quatro)
set(nsi "${PROJECT_SOURCE_DIR}/packaging/windows/VornClientSetup.nsi")
set(comum "${PROJECT_SOURCE_DIR}/packaging/windows/comum.nsh")
set(icone "${PROJECT_SOURCE_DIR}/src/client/recursos/VornSuporte.ico")
add_custom_command(
  OUTPUT "${proxima}/VornClientSetup.exe" "${proxima}/outro/VornClientSetup.exe"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${proxima}/outro"
  COMMAND ${CMAKE_STRIP} -o "${proxima}/VornSuporte.exe" "$<TARGET_FILE:VornSuporte-proxima>"
  COMMAND sh "${assinar}" "${proxima}/VornSuporte.exe"
  COMMAND "${VORN_MAKENSIS}" -V2 -DVERSAO=${VORN_VERSAO_PROXIMA} -DVERSAO_QUATRO=${quatro}
          "-DCLIENTE=${proxima}/VornSuporte.exe" "-DASSINAR=sh \"${assinar}\"" "-DICONE=${icone}"
          "-DSAIDA=${proxima}/VornClientSetup.exe" "${nsi}"
  COMMAND "${VORN_MAKENSIS}" -V2 -DVERSAO=${VORN_VERSAO_PROXIMA} -DVERSAO_QUATRO=${quatro}
          "-DCLIENTE=${proxima}/VornSuporte.exe" "-DICONE=${icone}"
          "-DASSINAR=sh \"${assinar_outro}\" \"${VORN_OSSLSIGNCODE}\" \"${outro}\""
          "-DSAIDA=${proxima}/outro/VornClientSetup.exe" "${nsi}"
  DEPENDS VornSuporte-proxima "${nsi}" "${comum}" "${icone}" "${assinar}" "${assinar_outro}"
  COMMENT "Gerando VornClientSetup.exe ${VORN_VERSAO_PROXIMA} (assinado e com o outro assinante)"
  VERBATIM)
add_custom_target(vorn_pacote_cliente_proximo ALL DEPENDS "${proxima}/VornClientSetup.exe")

add_executable(raiz-tls raiz_tls_windows.cpp)
target_link_libraries(raiz-tls PRIVATE crypt32)

add_test(NAME e2e_pacote_windows_atualizacao
         COMMAND bash "${CMAKE_CURRENT_SOURCE_DIR}/atualizacao_windows.sh"
                 "${PROJECT_BINARY_DIR}/packaging/VornAgentSetup.exe" "${proxima}/VornClientSetup.exe"
                 "${proxima}/outro/VornClientSetup.exe" "${VORN_VERSAO_PROXIMA}" "${VORN_VERSION}"
                 "${VORN_PORTAL_BASE}" $<TARGET_FILE:raiz-tls> "${VORN_DEVSERVER_EXE}")
set_tests_properties(e2e_pacote_windows_atualizacao PROPERTIES LABELS e2e TIMEOUT 300 SKIP_RETURN_CODE 77
                     RESOURCE_LOCK vorn_wine_instalacao)
