# Warnings for the engine's own code; errors with TOVRIK_WERROR (the test
# command and CI), so a newer or older compiler's new warnings do not stop a
# plain build.
function(tovrik_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  # GCC 12 at -O3 reports overlaps inside libstdc++'s string code that cannot
  # happen (its bug 105329); GCC 13 no longer does.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
     AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(TOVRIK_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A static library of one subsystem.
function(tovrik_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  tovrik_warnings(${name})
endfunction()

# A GoogleTest executable registered with CTest.
function(tovrik_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} tovrik_testsupport GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE TOVRIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  tovrik_warnings(${name})
  # An end-to-end test runs a private X server and the whole game, drawn by a
  # threaded software renderer: it counts for three processors, so that a
  # parallel run leaves its frames the time they take.
  set(processors 1)
  if(name MATCHES "_e2e")
    set(processors 3)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TOVRIK_NONINTERACTIVE=1" LABELS "${ARG_LABELS}" PROCESSORS ${processors})
endfunction()

# A fuzz target: a file defining LLVMFuzzerTestOneInput. Always built as a
# CTest test that replays its corpus plus seeded random and mutated inputs;
# with TOVRIK_FUZZ (clang) also as a libFuzzer executable.
function(tovrik_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS;RUNS" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_RUNS)
    set(ARG_RUNS 2000)
  endif()
  add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
  target_link_libraries(${name}_replay PRIVATE ${ARG_DEPS} tovrik_testsupport)
  tovrik_warnings(${name}_replay)
  add_test(NAME ${name}_replay COMMAND ${name}_replay ${ARG_CORPUS} ${ARG_RUNS})
  set_tests_properties(${name}_replay PROPERTIES ENVIRONMENT "TOVRIK_NONINTERACTIVE=1" LABELS fuzz)
  if(TOVRIK_FUZZ)
    add_executable(${name}_fuzzer ${ARG_SOURCES})
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name}_fuzzer PRIVATE ${ARG_DEPS} tovrik_testsupport)
  endif()
endfunction()

# One test executable per tests/<subsystem>/test_*.cpp, and one fuzz target
# per fuzz_*.cpp (its corpus in corpus/<name> when present), each linked to
# the given libraries.
function(tovrik_tests_in_dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  get_filename_component(sub ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  foreach(t IN LISTS tests)
    get_filename_component(n ${t} NAME_WE)
    tovrik_test(tovrik_${sub}_${n} SOURCES ${t} DEPS ${ARG_DEPS} LABELS ${sub})
  endforeach()
  file(GLOB fuzzers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_*.cpp)
  foreach(f IN LISTS fuzzers)
    get_filename_component(n ${f} NAME_WE)
    set(corpus ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${n})
    tovrik_fuzz_target(tovrik_${sub}_${n} SOURCES ${f} DEPS ${ARG_DEPS} CORPUS ${corpus})
  endforeach()
endfunction()

# One benchmark executable per bench/<subsystem>/bench_*.cpp.
function(tovrik_benchmarks_in_dir)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB benches CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench_*.cpp)
  foreach(b IN LISTS benches)
    get_filename_component(n ${b} NAME_WE)
    add_executable(${n} ${b})
    target_link_libraries(${n} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
    target_include_directories(${n} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    tovrik_warnings(${n})
  endforeach()
endfunction()

# A subsystem library from every .cpp of its folder.
function(tovrik_library_from_dir name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  tovrik_library(${name} SOURCES ${srcs} DEPS ${ARG_DEPS})
endfunction()
