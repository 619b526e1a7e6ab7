# Build helpers shared by every folder.
include(${CMAKE_CURRENT_LIST_DIR}/test_code.cmake)

# Libraries and programs compile their sources a few at a time too: each source spends most of its
# time on the same standard and project headers. A source that cannot share a unit says why beside
# its SKIP_UNITY_BUILD_INCLUSION.
set(VELOTRIX_UNITY_BATCH 8 CACHE STRING "Sources of a library or program compiled together in one unit (1: one by one)")
if(VELOTRIX_UNITY_BATCH GREATER 1)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${VELOTRIX_UNITY_BATCH})
  # Inside a unit GCC takes a source's own classes for a header's and warns when they hold a type
  # of the source's anonymous namespace; compiled alone the same source is silent.
  add_compile_options($<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()

# GoogleTest and GoogleMock are the heaviest headers of the build and every test file parses them:
# one precompiled header, built once by this target and reused by every test target. A test
# target must compile with the same options as this one (sanitizers, warnings) for GCC to use it.
add_executable(velotrix_test_pch EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/testing/test_pch_main.cpp)
# Beside the tests it serves, not among the programs the build delivers.
set_target_properties(velotrix_test_pch PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
target_link_libraries(velotrix_test_pch PRIVATE GTest::gmock GTest::gtest Threads::Threads)
target_precompile_headers(velotrix_test_pch PRIVATE <gmock/gmock.h> <gtest/gtest.h>)
velotrix_mark_test_code(velotrix_test_pch)

# Every unit of the libraries parses the same standard and protobuf headers first, about a second
# each: one precompiled header of them, built once by this target and reused by every library (see
# velotrix_use_library_pch). System headers only, so that a source still includes what it uses
# (Clang's lock analysis compiles each without it). Libraries are position-independent, as this
# target is; programs and tests compile otherwise and go without it.
set(VELOTRIX_LIBRARY_PCH_SOURCE ${CMAKE_BINARY_DIR}/velotrix_library_pch.cpp)
file(CONFIGURE OUTPUT ${VELOTRIX_LIBRARY_PCH_SOURCE} CONTENT "namespace {}\n")
add_library(velotrix_library_pch STATIC EXCLUDE_FROM_ALL ${VELOTRIX_LIBRARY_PCH_SOURCE})
target_precompile_headers(velotrix_library_pch PRIVATE
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <deque> <functional> <limits>
  <map> <memory> <optional> <set> <string> <string_view> <utility> <vector>
  <google/protobuf/message_lite.h> <google/protobuf/repeated_field.h>
  <google/protobuf/generated_message_util.h>)

set(VELOTRIX_TEST_UNITY_BATCH 8 CACHE STRING "Test sources compiled together in one unit (1: one by one)")

# A tree that only delivers and measures (CI's Release tree, whose tests never run) leaves the test
# binaries out of `all`, more than half of its compile time; each still builds as its own target.
option(VELOTRIX_TESTS_IN_ALL "Build the test binaries as part of the all target" ON)

# A test's limit: a sanitizer build runs the programs about three times slower (host_road.h waits
# three times as long for a line there), and the longest road tests take minutes without one.
if(VELOTRIX_SANITIZE STREQUAL "")
  set(VELOTRIX_TEST_TIMEOUT 300)
else()
  set(VELOTRIX_TEST_TIMEOUT 900)
endif()

# velotrix_add_test(<name> LABEL <label> SOURCES <files...> [LIBS <targets...>] [PROPERTIES ...])
# One GoogleTest binary, registered with CTest test by test and labelled. Tests that need real
# seconds or an outside program add the label "slow" or "outside" through EXTRA_LABELS.
function(velotrix_add_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;LIBS;EXTRA_LABELS" ${ARGN})
  if(NOT ARG_LABEL)
    message(FATAL_ERROR "velotrix_add_test(${name}): LABEL is required")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  velotrix_mark_test_code(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest GTest::gtest_main Threads::Threads)
  target_precompile_headers(${name} REUSE_FROM velotrix_test_pch)
  # Test files repeat the same GoogleTest instantiations and reload the precompiled header each: compiled
  # a few at a time they cost a fraction of the build.
  # Test support compiled into the binary stays a unit of its own, so the lock analysis, which skips
  # test files and the build folder, still reads it.
  if(VELOTRIX_TEST_UNITY_BATCH GREATER 1)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VELOTRIX_TEST_UNITY_BATCH})
    foreach(source IN LISTS ARG_SOURCES)
      if(NOT source MATCHES "_test\\.cpp$")
        set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  else()
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT VELOTRIX_TESTS_IN_ALL)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${CMAKE_BINARY_DIR}/bin")
  target_compile_definitions(${name} PRIVATE
    VELOTRIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" VELOTRIX_BUILD_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABEL}" TIMEOUT ${VELOTRIX_TEST_TIMEOUT}
    # gtest_discover_tests passes one ENVIRONMENT entry only; the folders come as compile definitions.
    ENVIRONMENT "VELOTRIX_CONF=${CMAKE_SOURCE_DIR}/velotrix.conf")
  # The discovered tests' properties take no lists either: extra labels are set by a script that CTest
  # runs after the discovered tests are known. Such tests spend their time waiting on seconds and
  # other programs: a cost puts them first in a parallel run without timings of an earlier one (a
  # fresh build), so that their waits overlap the other tests instead of trailing them.
  if(ARG_EXTRA_LABELS)
    set(labelScript "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${labelScript}" "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABEL};${ARG_EXTRA_LABELS}\" COST 10)\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labelScript}")
  endif()
endfunction()

# Benchmarks are no part of the default build: `cmake --build build --target benchmarks` builds
# them all, and `./velotrix bench` builds and runs them in a Release tree.
add_custom_target(benchmarks)

# velotrix_add_bench(<name> SOURCES <files...> [LIBS <targets...>])
function(velotrix_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    find_package(benchmark REQUIRED)
  endif()
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  velotrix_mark_test_code(${name})
  add_dependencies(benchmarks ${name})
  set_property(GLOBAL APPEND PROPERTY VELOTRIX_BENCHMARKS ${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  set_target_properties(${name} PROPERTIES BUILD_RPATH "${CMAKE_BINARY_DIR}/bin")
endfunction()

# velotrix_write_bench_list()
# Writes the names of the benchmarks, one a line, to bench/benchmarks.txt of the build tree, where
# `./velotrix bench` reads them. Called once, after the last benchmark.
function(velotrix_write_bench_list)
  get_property(names GLOBAL PROPERTY VELOTRIX_BENCHMARKS)
  list(JOIN names "\n" text)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/bench/benchmarks.txt CONTENT "${text}\n")
endfunction()

# velotrix_add_skins(<target> PACKAGE <name> FILES <files...>)
# A target that copies the skin package skins/<name>/ of this folder to "skins" beside the
# executables. The copy is a build step with the files as inputs and outputs, so it runs again only
# when one of them changed and a build with nothing to do does nothing.
function(velotrix_add_skins target)
  cmake_parse_arguments(ARG "" "PACKAGE" "FILES" ${ARGN})
  set(from ${CMAKE_CURRENT_SOURCE_DIR}/skins/${ARG_PACKAGE})
  set(to ${CMAKE_BINARY_DIR}/bin/skins/${ARG_PACKAGE})
  list(TRANSFORM ARG_FILES PREPEND ${from}/ OUTPUT_VARIABLE inputs)
  list(TRANSFORM ARG_FILES PREPEND ${to}/ OUTPUT_VARIABLE outputs)
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${to}
    COMMAND ${CMAKE_COMMAND} -E copy ${inputs} ${to}
    DEPENDS ${inputs}
    COMMENT "Copying the ${ARG_PACKAGE} skin package"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${outputs})
endfunction()

# velotrix_use_library_pch()
# Gives every library of the build, in every folder, the precompiled header of
# velotrix_library_pch. Called once, after the last folder.
function(velotrix_use_library_pch)
  set(folders ${CMAKE_SOURCE_DIR})
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
      get_target_property(inlinesHidden ${target} VISIBILITY_INLINES_HIDDEN)
      # GCC takes the default visibility from the precompiled header: a library that exports
      # everything (the generated protobuf classes) goes without it.
      if(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$" AND visibility STREQUAL "hidden"
         AND inlinesHidden AND NOT target STREQUAL "velotrix_library_pch")
        target_precompile_headers(${target} REUSE_FROM velotrix_library_pch)
      endif()
    endforeach()
  endwhile()
endfunction()
