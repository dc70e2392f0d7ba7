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

# vorn-agent compiled for size (Linux release builds): the service runs for the machine's whole life and is
# idle between ticks, so the pages of its code that it has touched stay resident while nothing runs them;
# -Os and dropping the sections nothing references take its code from about 1.9 MB to about 1.1 MB. The
# agent is built from a second copy of each module it links (vorn_<name>_small, made only as the agent's
# dependency), so the desktop client, the tests and the benchmarks keep the modules compiled for speed.
if(NOT WIN32 AND CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release)$")
  set(VORN_SMALL_AGENT_DEFAULT ON)
else()
  set(VORN_SMALL_AGENT_DEFAULT OFF)
endif()
option(VORN_SMALL_AGENT "Build vorn-agent from modules compiled for size" ${VORN_SMALL_AGENT_DEFAULT})
set(VORN_SMALL_FLAGS -Os -ffunction-sections -fdata-sections)

# vorn_module(name SOURCES portable.cpp ... PLATFORM stem ... DEPS ...)
# Builds the static library vorn_<name>. Each PLATFORM stem adds <stem>_linux.cpp or <stem>_windows.cpp.
# With VORN_SMALL_AGENT also vorn_<name>_small, the same compiled for size over the _small copies of its
# module dependencies.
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

  if(VORN_SMALL_AGENT)
    set(small_deps)
    foreach(dep ${M_DEPS} ${M_LINUX_DEPS})
      # A module dependency defined further on is known only when the build is generated.
      if(dep MATCHES "^vorn_")
        list(APPEND small_deps "$<IF:$<TARGET_EXISTS:${dep}_small>,${dep}_small,${dep}>")
      else()
        list(APPEND small_deps ${dep})
      endif()
    endforeach()
    add_library(vorn_${name}_small STATIC EXCLUDE_FROM_ALL ${srcs})
    target_include_directories(vorn_${name}_small PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_compile_options(vorn_${name}_small PRIVATE ${VORN_SMALL_FLAGS})
    target_link_libraries(vorn_${name}_small PUBLIC vorn_thirdparty ${small_deps})
  endif()
endfunction()

# vorn_test(name SOURCES ... DEPS ... [LABELS ...])
# One GoogleTest executable per module. Files named *_test_linux.cpp / *_test_windows.cpp in the calling
# folder join it on their platform only. On Windows it runs under the cross-compiling emulator (wine).
function(vorn_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  file(GLOB platform_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test_${VORN_PLATFORM}.cpp")
  add_executable(${name} ${T_SOURCES} ${platform_sources})
  target_link_libraries(${name} PRIVATE ${T_DEPS} vorn_testsupport GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE VORN_FIXTURES="${PROJECT_SOURCE_DIR}/tests/fixtures"
                                             VORN_TEST_VERSION="${VORN_VERSION}")
  add_test(NAME ${name} COMMAND ${name})
  set(labels unit ${T_LABELS})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}")
endfunction()
