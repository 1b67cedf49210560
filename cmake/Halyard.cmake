# Project functions: every target is made through one of these, so flags,
# warnings and sanitizers are set in one place.

set(HALYARD_WARNINGS -Wall -Wextra -Wno-unused-parameter)

set(HALYARD_SANITIZER_FLAGS "")
if(HALYARD_SANITIZE)
  set(HALYARD_SANITIZER_FLAGS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
endif()

# In the fuzzing build every object carries coverage instrumentation, so the
# fuzzers see into the libraries they call; only fuzz targets link libFuzzer.
if(HALYARD_FUZZ)
  list(APPEND HALYARD_COVERAGE_FLAGS -fsanitize=fuzzer-no-link)
endif()

function(_halyard_common_flags target)
  target_compile_options(${target} PRIVATE ${HALYARD_WARNINGS} ${HALYARD_COVERAGE_FLAGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  if(HALYARD_SANITIZER_FLAGS)
    target_compile_options(${target} PRIVATE ${HALYARD_SANITIZER_FLAGS})
    target_link_options(${target} PUBLIC ${HALYARD_SANITIZER_FLAGS})
  endif()
endfunction()

# halyard_library(<name> SOURCES ... [PUBLIC_LIBS ...] [LIBS ...])
# One module: the folder whose CMakeLists.txt holds this call, built as the
# static library halyard_<name>. PUBLIC_LIBS are the modules and packages its
# headers expose (users get them too), LIBS the ones only its sources use. A
# folder of headers alone becomes an INTERFACE library. tools/check_layers.py
# reads these calls: a file may include only headers of its own module and of
# the modules named here (and what their headers expose).
function(halyard_library name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;PUBLIC_LIBS" ${ARGN})
  set(target halyard_${name})
  if(TARGET ${target})
    get_target_property(_umbrella ${target} HALYARD_UMBRELLA)
    if(_umbrella)
      # A folder still adding its sources to an old subsystem library: it
      # becomes a module of its own, linked into that umbrella.
      file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
      string(REPLACE "/" "_" _own ${_rel})
      message(AUTHOR_WARNING "halyard_library(${name}) in ${_rel}: ${target} is an umbrella; "
                             "declared as module halyard_${_own} linked into it")
      halyard_library(${_own} SOURCES ${A_SOURCES} LIBS ${A_LIBS} PUBLIC_LIBS ${A_PUBLIC_LIBS} ${target}_deps)
      target_link_libraries(${target} INTERFACE halyard_${_own})
      return()
    endif()
    message(FATAL_ERROR "halyard_library(${name}): ${target} is already declared; "
                        "each module folder declares one target of its own")
  endif()
  set(_compiled "")
  foreach(_source IN LISTS A_SOURCES)
    if(_source MATCHES "\\.(c|cc|cpp)$")
      list(APPEND _compiled ${_source})
    endif()
  endforeach()
  if(NOT _compiled)
    add_library(${target} INTERFACE ${A_SOURCES})
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_PUBLIC_LIBS} ${A_LIBS})
    return()
  endif()
  add_library(${target} STATIC ${A_SOURCES})
  _halyard_common_flags(${target})
  # The base modules of common use each other (the printf engine formats IP
  # addresses and GUIDs, which format through it; the environment's assert
  # is everyone's): the linker gets such a group three times.
  set_target_properties(${target} PROPERTIES LINK_INTERFACE_MULTIPLICITY 3)
  find_package(Threads REQUIRED)
  target_link_libraries(${target} PUBLIC Threads::Threads)
  if(A_LIBS)
    target_link_libraries(${target} PRIVATE ${A_LIBS})
  endif()
  if(A_PUBLIC_LIBS)
    target_link_libraries(${target} PUBLIC ${A_PUBLIC_LIBS})
  endif()
endfunction()

# halyard_umbrella(<name> LIBS ...)
# A convenience target halyard_<name> that links a group of modules (a
# subsystem), for tests and tools that use most of it. Modules never link
# umbrellas: they name the modules they use.
function(halyard_umbrella name)
  cmake_parse_arguments(A "" "" "LIBS" ${ARGN})
  add_library(halyard_${name} INTERFACE)
  target_link_libraries(halyard_${name} INTERFACE ${A_LIBS})
  set_target_properties(halyard_${name} PROPERTIES HALYARD_UMBRELLA ON)
  # What a late module added to this umbrella may use: the umbrella's own
  # modules, not the umbrella itself (that would be a cycle).
  add_library(halyard_${name}_deps INTERFACE)
  target_link_libraries(halyard_${name}_deps INTERFACE ${A_LIBS})
endfunction()

# halyard_executable(<name> SOURCES ... [LIBS ...])
function(halyard_executable name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  _halyard_common_flags(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
endfunction()

# halyard_test(<name> SOURCES ... [LIBS ...] [LABELS ...] [TIMEOUT s]
#              [PEER_TESTS gtest-filter])
# A GoogleTest executable; each TEST becomes a ctest test. Tests that need a
# real peer (prosody, coturn, ...) carry the label "peer": a whole executable
# through LABELS peer, or those of its tests that PEER_TESTS matches (a
# GoogleTest filter such as "JwtTest.PyJwt*") while the others keep LABELS.
function(halyard_test name)
  # SERIAL: the test measures real time (a paced link, a sound server) and
  # runs alone, so a loaded machine running the rest in parallel cannot
  # starve it into a wrong result.
  cmake_parse_arguments(A "SERIAL" "TIMEOUT;PEER_TESTS" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT HALYARD_TESTS)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  _halyard_common_flags(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  set(labels unit)
  if(A_LABELS)
    set(labels ${A_LABELS})
  endif()
  set(environment "HALYARD_SOURCE_DIR=${PROJECT_SOURCE_DIR};HALYARD_CONFORMANCE_DIR=${PROJECT_SOURCE_DIR}/../shared/conformance")
  set(serial FALSE)
  if(A_SERIAL)
    set(serial TRUE)
  endif()
  set(others "")
  if(A_PEER_TESTS)
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      TEST_FILTER "${A_PEER_TESTS}"
      PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS peer ENVIRONMENT "${environment}" RUN_SERIAL ${serial})
    set(others TEST_FILTER "-${A_PEER_TESTS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    ${others}
    PROPERTIES TIMEOUT ${A_TIMEOUT} LABELS "${labels}" ENVIRONMENT "${environment}" RUN_SERIAL ${serial})
endfunction()

# halyard_missing_library_test(<test> <library> <package>)
# Stands in for a peer test whose library pkg-config did not find: a test of
# that name still runs and reports the library missing (a failure under
# CI=true, a skip elsewhere).
function(halyard_missing_library_test test library package)
  if(NOT HALYARD_TESTS)
    return()
  endif()
  message(WARNING "${library} (Debian package ${package}) not found: ${test} only reports it missing")
  halyard_test(${test} SOURCES ${PROJECT_SOURCE_DIR}/tests/kit/peer/missing_library_test.cpp
    LIBS halyard_peer_kit LABELS peer)
  target_compile_definitions(${test} PRIVATE MISSING_LIBRARY="${library}" MISSING_PACKAGE="${package}"
    MISSING_TEST=${test})
endfunction()

# halyard_benchmark(<name> SOURCES ... [LIBS ...])
# Google Benchmark executables; never part of the ctest run.
function(halyard_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT HALYARD_BENCH)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  _halyard_common_flags(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
endfunction()

# halyard_fuzzer(<name> SOURCES ... [LIBS ...] [CORPUS dir])
# A libFuzzer target (LLVMFuzzerTestOneInput). With HALYARD_FUZZ (clang) it is
# a real fuzzer and ctest runs it briefly over its seed corpus; otherwise it
# links tests/fuzz/fuzz_main.cpp and ctest replays the seed corpus, so the
# target always builds and its seeds always run.
set(HALYARD_FUZZ_SECONDS 15 CACHE STRING "Seconds each fuzz target runs in ctest")
function(halyard_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT HALYARD_TESTS)
    return()
  endif()
  if(HALYARD_FUZZ)
    add_executable(${name} ${A_SOURCES})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(${name} ${A_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/fuzz_main.cpp)
  endif()
  _halyard_common_flags(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set(corpus "")
  if(A_CORPUS)
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/${A_CORPUS})
  endif()
  if(HALYARD_FUZZ)
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
    add_test(NAME fuzz.${name}
      COMMAND ${CMAKE_COMMAND} -E env
        sh -c "mkdir -p '${work}' && exec '$<TARGET_FILE:${name}>' -max_total_time=${HALYARD_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10 '${work}' ${corpus}")
  else()
    add_test(NAME fuzz.${name} COMMAND ${name} ${corpus})
  endif()
  set_tests_properties(fuzz.${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endfunction()
