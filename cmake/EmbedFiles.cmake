# vorn_embed_folder(<target> FOLDER <dir> INCLUDE <header> NAMESPACE <ns> FUNCTION <name> RECORD <type>
#                   [SOURCES ...])
#
# Builds the static library <target> holding every file under <dir> (names starting with "." left out),
# as a table of { path, contentType, bytes } returned by `std::span<const <type>> <ns>::<name>()`. The
# record type comes from <header>, which declares it with three std::string_view members. Paths are
# relative to <dir>, '/'-separated. The table is generated at build time by EmbedFilesGenerate.cmake, so a
# changed file is embedded again on the next build, and an added or removed one re-runs the configure step
# (the glob is CONFIGURE_DEPENDS) and then the generation. Written by hand because no CMake or Debian tool
# does this for both the native and the mingw build without an extra program on the build machine.
set(VORN_EMBED_GENERATOR "${CMAKE_CURRENT_LIST_DIR}/EmbedFilesGenerate.cmake")

function(vorn_embed_folder target)
  cmake_parse_arguments(E "" "FOLDER;INCLUDE;NAMESPACE;FUNCTION;RECORD" "SOURCES" ${ARGN})
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS "${E_FOLDER}/*")
  # The list of files, rewritten only when it changes, so that removing a file also regenerates the table.
  set(listing "${CMAKE_CURRENT_BINARY_DIR}/${target}_files.txt")
  string(REPLACE ";" "\n" lines "${inputs}")
  file(CONFIGURE OUTPUT "${listing}" CONTENT "${lines}\n" @ONLY)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_table.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DFOLDER=${E_FOLDER}" "-DOUTPUT=${output}" "-DINCLUDE=${E_INCLUDE}"
            "-DNAMESPACE=${E_NAMESPACE}" "-DFUNCTION=${E_FUNCTION}" "-DRECORD=${E_RECORD}"
            -P "${VORN_EMBED_GENERATOR}"
    DEPENDS ${inputs} "${listing}" "${VORN_EMBED_GENERATOR}"
    COMMENT "Embedding ${E_FOLDER}"
    VERBATIM)
  add_library(${target} STATIC "${output}" ${E_SOURCES})
  target_include_directories(${target} PUBLIC "${PROJECT_SOURCE_DIR}/src")
endfunction()
