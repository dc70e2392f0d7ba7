# vorn-suporte_<version>_amd64.deb: both programs (and the client's window module) in the installation
# folder (/opt/Talmeq/Vorn Suporte, the one the programs derive from ProgramFiles' default), the menu and
# logon desktop entries, and maintainer scripts that register and start the service. `cmake --build --preset linux --target package` writes it,
# and its detached CMS signature, into this folder of the build tree.
set(pasta_de_instalacao "opt/Talmeq/Vorn Suporte")
set(scripts "${CMAKE_CURRENT_SOURCE_DIR}/linux")
set(doc "usr/share/doc/vorn-suporte")

install(TARGETS vorn-agent RUNTIME DESTINATION "${pasta_de_instalacao}"
        PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(TARGET VornSuporte)
  install(TARGETS VornSuporte RUNTIME DESTINATION "${pasta_de_instalacao}"
          PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  # The window module, which the client loads from its own folder when a display is available.
  install(TARGETS vorn_client_gtk LIBRARY DESTINATION "${pasta_de_instalacao}"
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  install(FILES "${scripts}/vorn-suporte.desktop" DESTINATION usr/share/applications)
  # The icon both desktop entries name, in the theme every desktop looks in: the drawing, and the
  # 256-pixel picture for desktops that do not draw SVG.
  set(icones "${PROJECT_SOURCE_DIR}/src/client/recursos")
  install(FILES "${icones}/icone.svg" DESTINATION usr/share/icons/hicolor/scalable/apps RENAME vorn-suporte.svg)
  install(FILES "${icones}/png/VornSuporte.png" DESTINATION usr/share/icons/hicolor/256x256/apps
          RENAME vorn-suporte.png)
  install(FILES "${scripts}/autostart/vorn-suporte.desktop" DESTINATION etc/xdg/autostart)
  set(conffiles "/etc/xdg/autostart/vorn-suporte.desktop\n")
else()
  set(conffiles "")
endif()
install(FILES "${scripts}/copyright" DESTINATION "${doc}")
# Debian's rules want the changelog compressed at the highest level, with no timestamp in it.
set(changelog "${CMAKE_CURRENT_BINARY_DIR}/changelog.gz")
configure_file("${scripts}/changelog.in" "${CMAKE_CURRENT_BINARY_DIR}/changelog" @ONLY)
add_custom_command(OUTPUT "${changelog}"
                   COMMAND gzip -9 -n -c "${CMAKE_CURRENT_BINARY_DIR}/changelog" > "${changelog}"
                   DEPENDS "${CMAKE_CURRENT_BINARY_DIR}/changelog")
add_custom_target(vorn_changelog ALL DEPENDS "${changelog}")
install(FILES "${changelog}" DESTINATION "${doc}")

# The control files: maintainer scripts, the conffiles list and the lintian overrides.
set(controle "${CMAKE_CURRENT_BINARY_DIR}/controle")
file(MAKE_DIRECTORY "${controle}")
foreach(s postinst prerm postrm)
  file(COPY "${scripts}/${s}" DESTINATION "${controle}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(extra "${controle}/postinst;${controle}/prerm;${controle}/postrm")
if(conffiles)
  file(CONFIGURE OUTPUT "${controle}/conffiles" CONTENT "${conffiles}")
  list(APPEND extra "${controle}/conffiles")
endif()
install(FILES "${scripts}/lintian-overrides" DESTINATION usr/share/lintian/overrides RENAME vorn-suporte)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn-suporte)
set(CPACK_PACKAGE_VERSION "${VORN_VERSION}")
set(CPACK_PACKAGE_VENDOR Talmeq)
set(CPACK_PACKAGE_CONTACT "Talmeq <suporte@talmeq.com.br>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "agente de monitoramento e cliente de suporte da Vorn")
# The extended description: CPack puts the summary above it and indents each line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "O vorn-agent roda como serviço (VornAgent.service): inscreve a máquina no
servidor de monitoramento com o código de instalação e envia, assinadas,
as leituras de processador, memória, disco e os erros do sistema.
O Vorn Suporte é o aplicativo do usuário: chamados, conversa com a equipe,
situação da máquina e atualizações.")
set(CPACK_PACKAGING_INSTALL_PREFIX "/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${extra}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX "${CMAKE_CURRENT_BINARY_DIR}")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/cpack")
# After the package is written: its detached signature beside it, by the package signing certificate.
configure_file(linux/assinar-pacote.cmake.in "${CMAKE_CURRENT_BINARY_DIR}/assinar-pacote.cmake" @ONLY)
set(CPACK_POST_BUILD_SCRIPTS "${CMAKE_CURRENT_BINARY_DIR}/assinar-pacote.cmake")
include(CPack)
