# Third-party libraries. On Linux they come from Debian's packages; the Windows build uses the same
# header-only libraries through a private include folder (adding /usr/include itself would drag glibc
# headers into the mingw build), builds GoogleTest from Debian's source package, and links
# libgcrypt from the mingw package.

find_package(Threads REQUIRED)

if(WIN32)
  set(VORN_XINCLUDE "${CMAKE_BINARY_DIR}/xinclude")
  file(MAKE_DIRECTORY "${VORN_XINCLUDE}")
  foreach(dir nlohmann fmt boost)
    if(NOT EXISTS "${VORN_XINCLUDE}/${dir}")
      file(CREATE_LINK "/usr/include/${dir}" "${VORN_XINCLUDE}/${dir}" SYMBOLIC)
    endif()
  endforeach()

  # fmt compiled once (fmt_format.cpp) rather than header-only in every object.
  add_library(vorn_fmt STATIC "${CMAKE_CURRENT_LIST_DIR}/fmt_format.cpp")
  target_include_directories(vorn_fmt SYSTEM PUBLIC "${VORN_XINCLUDE}")

  add_library(vorn_thirdparty INTERFACE)
  target_include_directories(vorn_thirdparty SYSTEM INTERFACE "${VORN_XINCLUDE}")
  target_link_libraries(vorn_thirdparty INTERFACE vorn_fmt)

  # The static archives: Wine would not find the DLLs next to the executables, and the programs ship alone.
  find_library(VORN_GCRYPT NAMES libgcrypt.a REQUIRED)
  find_library(VORN_GPG_ERROR NAMES libgpg-error.a REQUIRED)

  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(nlohmann_json 3.11 REQUIRED)
  find_package(fmt 9 REQUIRED)
  find_package(OpenSSL 3 REQUIRED)
  find_package(Boost 1.74 REQUIRED)
  find_package(GTest REQUIRED)

  add_library(vorn_thirdparty INTERFACE)
  target_link_libraries(vorn_thirdparty INTERFACE nlohmann_json::nlohmann_json fmt::fmt Boost::headers)
  if(VORN_BUILD_BENCH)
    find_package(benchmark REQUIRED)
  endif()
endif()
