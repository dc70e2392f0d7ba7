# Common flags and the helpers every module's CMakeLists uses.

add_compile_options(
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Wnon-virtual-dtor
  # A dropped Result is a fault, never a style question.
  -Werror=unused-result
  # Boost 1.74's awaitable.hpp uses std::exchange without including <utility> under C++23.
  "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include utility>")

# clang 16 reports concepts as 201907, and libstdc++ 12's <expected> then declares nothing; clang 16 does
# implement what <expected> needs, so it is told the C++20 value.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 17)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-U__cpp_concepts;-D__cpp_concepts=202002L;-Wno-builtin-macro-redefined>")
endif()

if(WIN32)
  add_compile_definitions(UNICODE _UNICODE _WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN)
  add_link_options(-static)
  set(VORN_PLATFORM windows)
else()
  set(VORN_PLATFORM linux)
endif()

# Linux release builds are compiled for size, with unused sections dropped at link time. The agent is the
# reason: the service runs for the machine's whole life and is idle between ticks, so the pages of its code
# that it has touched stay resident while nothing runs them, and -Os with --gc-sections takes its code from
# about 1.9 MB to about 1.1 MB. Everything else in the tree shares the modules' one compilation (the client
# spends its life idle in the tray too, and nothing it does is bound by its processor), which halves the
# build against keeping a second copy of each module for the agent.
if(NOT WIN32 AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
  set(VORN_COMPILE_FOR_SIZE_DEFAULT ON)
else()
  set(VORN_COMPILE_FOR_SIZE_DEFAULT OFF)
endif()
option(VORN_COMPILE_FOR_SIZE "Compile for size and drop unreferenced sections" ${VORN_COMPILE_FOR_SIZE_DEFAULT})
if(VORN_COMPILE_FOR_SIZE)
  add_compile_options(-Os -ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections)
endif()

# mold links in a fraction of the time of the default linker; the tree links some fifty programs.
if(NOT WIN32)
  find_program(VORN_MOLD mold)
  if(VORN_MOLD)
    add_link_options(-fuse-ld=mold)
  endif()
endif()

# vorn_module(name SOURCES portable.cpp ... PLATFORM stem ... DEPS ...)
# Builds the static library vorn_<name>. Each PLATFORM stem adds <stem>_linux.cpp or <stem>_windows.cpp.
function(vorn_module name)
  cmake_parse_arguments(M "" "" "SOURCES;PLATFORM;DEPS;LINUX_DEPS;WINDOWS_DEPS" ${ARGN})
  set(srcs ${M_SOURCES})
  foreach(stem ${M_PLATFORM})
    list(APPEND srcs "${stem}_${VORN_PLATFORM}.cpp")
  endforeach()
  add_library(vorn_${name} STATIC ${srcs})
  target_include_directories(vorn_${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
  target_link_libraries(vorn_${name} PUBLIC vorn_thirdparty ${M_DEPS})
  if(WIN32)
    target_link_libraries(vorn_${name} PUBLIC ${M_WINDOWS_DEPS})
  else()
    target_link_libraries(vorn_${name} PUBLIC ${M_LINUX_DEPS})
  endif()
endfunction()

# How test programs are compiled. Their own code is GoogleTest/GMock cases and fixtures: it is compiled as
# one unity file per program, so the test framework's and the libraries' headers are parsed once rather than
# once a file, and in optimised trees at -O1, which takes half the time of -O2 on these files (the code under
# test keeps the tree's flags).
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
  set(VORN_TEST_FLAGS_DEFAULT -O1)
else()
  set(VORN_TEST_FLAGS_DEFAULT "")
endif()
set(VORN_TEST_FLAGS "${VORN_TEST_FLAGS_DEFAULT}" CACHE STRING "Extra compile options of the test programs' own code")

# vorn_test(name SOURCES ... DEPS ... [LABELS ...])
# One GoogleTest executable per module. Files named *_test_linux.cpp / *_test_windows.cpp in the calling
# folder join it on their platform only. On Windows it runs under the cross-compiling emulator (wine).
function(vorn_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  file(GLOB platform_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test_${VORN_PLATFORM}.cpp")
  add_executable(${name} ${T_SOURCES} ${platform_sources})
  target_link_libraries(${name} PRIVATE ${T_DEPS} vorn_testsupport GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  target_compile_options(${name} PRIVATE ${VORN_TEST_FLAGS})
  # unit_tests builds exactly what the tests labelled "unit" run.
  add_dependencies(unit_tests ${name})
  target_compile_definitions(${name} PRIVATE VORN_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
                                             VORN_TEST_VERSION="${VORN_VERSION}")
  add_test(NAME ${name} COMMAND ${name})
  set(labels unit ${T_LABELS})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}")
endfunction()
