# Project-wide conventions for tests, fuzz targets and benchmarks.
#
# Every file <dir>/tests/<name>_test.cpp is one test program. A file named
# <name>_concurrency_test.cpp carries the label "concurrency"; the
# ThreadSanitizer tree builds only those.
# Every file <dir>/fuzz/fuzz_<name>.cpp is one libFuzzer target; its seed
# corpus is <dir>/fuzz/<name>_corpus/, its dictionary (if any)
# <dir>/fuzz/<name>.dict.
# Every file <dir>/bench/bench_<name>.cpp is one Google Benchmark program.

set(VANRIX_FUZZ_TARGETS "" CACHE INTERNAL "")
set(VANRIX_TEST_TARGETS "" CACHE INTERNAL "")
set(VANRIX_BENCH_TARGETS "" CACHE INTERNAL "")

# vanrix_add_test_program(<name> [TIMEOUT <seconds>] [ENVIRONMENT <var=value...>]):
# a unit test program is one test of ctest, run whole in the directory it
# was defined in. One process for all its tests: under the sanitizers a
# start costs a tenth to a fifth of a second, which was a third of the ASan
# tree's test time when every test had a process of its own. A failing
# program's output names the failing tests; run the program with
# --gtest_filter for one of them. Programs with a label (concurrency,
# *-e2e) list their tests one by one, so ctest spreads them over the cores.
function(vanrix_add_test_program name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "ENVIRONMENT" ${ARGN})
  add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
  if(ARG_TIMEOUT)
    set_property(TEST ${name} PROPERTY TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(ARG_ENVIRONMENT)
    set_property(TEST ${name} PROPERTY ENVIRONMENT ${ARG_ENVIRONMENT})
  endif()
endfunction()

# vanrix_component_checks(<dir> LIBS <libraries...>)
function(vanrix_component_checks dir)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  get_filename_component(abs "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")

  if(VANRIX_TESTS AND NOT VANRIX_FUZZ)
    file(GLOB tests CONFIGURE_DEPENDS "${abs}/tests/*_test.cpp")
    foreach(src IN LISTS tests)
      get_filename_component(name "${src}" NAME_WE)
      set(concurrent FALSE)
      if(name MATCHES "_concurrency_test$")
        set(concurrent TRUE)
      endif()
      if(VANRIX_TSAN AND NOT concurrent)
        continue()
      endif()
      add_executable(${name} "${src}")
      target_link_libraries(${name} PRIVATE ${ARG_LIBS} vanrix_testsupport GTest::gtest GTest::gtest_main)
      set(VANRIX_TEST_TARGETS "${VANRIX_TEST_TARGETS};${name}" CACHE INTERNAL "")
      if(concurrent)
        # The test list is read when ctest starts; a sanitizer build on a busy
        # machine may take longer to print it than the default 5 s.
        gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES LABELS concurrency
                             WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
      else()
        vanrix_add_test_program(${name})
      endif()
    endforeach()
  endif()

  if(VANRIX_FUZZ)
    file(GLOB fuzzers CONFIGURE_DEPENDS "${abs}/fuzz/fuzz_*.cpp")
    foreach(src IN LISTS fuzzers)
      get_filename_component(name "${src}" NAME_WE)
      add_executable(${name} "${src}")
      target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
      target_link_options(${name} PRIVATE -fsanitize=fuzzer)
      target_link_libraries(${name} PRIVATE ${ARG_LIBS})
      string(REGEX REPLACE "^fuzz_" "" stem "${name}")
      set_property(TARGET ${name} PROPERTY VANRIX_CORPUS "${abs}/fuzz/${stem}_corpus")
      set(VANRIX_FUZZ_TARGETS "${VANRIX_FUZZ_TARGETS};${name}=${abs}/fuzz/${stem}_corpus" CACHE INTERNAL "")
    endforeach()
  endif()

  if(VANRIX_BENCH)
    file(GLOB benches CONFIGURE_DEPENDS "${abs}/bench/bench_*.cpp")
    foreach(src IN LISTS benches)
      get_filename_component(name "${src}" NAME_WE)
      add_executable(${name} "${src}")
      target_link_libraries(${name} PRIVATE ${ARG_LIBS} vanrix_testsupport benchmark::benchmark benchmark::benchmark_main)
      set(VANRIX_BENCH_TARGETS "${VANRIX_BENCH_TARGETS};${name}" CACHE INTERNAL "")
    endforeach()
  endif()
endfunction()

# Sources of a component: every .cpp directly in the directory.
function(vanrix_glob_sources target dir)
  get_filename_component(abs "${dir}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  file(GLOB srcs CONFIGURE_DEPENDS "${abs}/*.cpp")
  if(srcs)
    target_sources(${target} PRIVATE ${srcs})
  endif()
endfunction()

# Every target defined in <dir> and below, into <out>.
function(vanrix_targets_below dir out)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    vanrix_targets_below("${sub}" below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# vanrix_optimize_test_programs(): VANRIX_TEST_OPTIMIZE on every test
# program (<name>_test) and on the anchors of their precompiled headers.
function(vanrix_optimize_test_programs)
  if(NOT VANRIX_TEST_OPTIMIZE)
    return()
  endif()
  vanrix_targets_below("${PROJECT_SOURCE_DIR}" all_targets)
  foreach(name IN LISTS all_targets)
    get_target_property(type ${name} TYPE)
    if(type STREQUAL "EXECUTABLE" AND name MATCHES "_test(_headers)?$")
      target_compile_options(${name} PRIVATE ${VANRIX_TEST_OPTIMIZE})
    endif()
  endforeach()
endfunction()

# vanrix_reuse_headers(<anchor> <targets...>): each target without
# definitions or options of its own reuses <anchor>'s precompiled headers
# (one only fits code compiled with the same flags and definitions).
function(vanrix_reuse_headers anchor)
  get_target_property(anchor_opts ${anchor} COMPILE_OPTIONS)
  foreach(name IN LISTS ARGN)
    get_target_property(defs ${name} COMPILE_DEFINITIONS)
    get_target_property(opts ${name} COMPILE_OPTIONS)
    if(NOT defs AND opts STREQUAL anchor_opts)
      target_precompile_headers(${name} REUSE_FROM ${anchor})
    endif()
  endforeach()
endfunction()

# vanrix_share_headers(): once every target is defined, the test programs
# compile testing/test_headers.h once per tree and the libraries
# platform/library_headers.h, and each reuses its result
# (vanrix_reuse_headers); Qt's generated code compiles its headers itself.
# VANRIX_PCH=OFF turns the sharing off.
function(vanrix_share_headers)
  if(NOT VANRIX_PCH)
    return()
  endif()
  vanrix_targets_below("${PROJECT_SOURCE_DIR}" all_targets)

  # The libraries: their flags without their dependencies, so that the
  # header is ready before the first library is built.
  add_library(vanrix_library_headers OBJECT "${PROJECT_SOURCE_DIR}/platform/shared_headers/anchor.cpp")
  target_precompile_headers(vanrix_library_headers PRIVATE
    "$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_SOURCE_DIR}/platform/library_headers.h>")
  set(libraries "")
  foreach(name IN LISTS all_targets)
    get_target_property(type ${name} TYPE)
    get_target_property(moc ${name} AUTOMOC)
    get_target_property(srcs ${name} SOURCES)
    list(FILTER srcs INCLUDE REGEX "\\.cpp$")
    if(type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$" AND NOT name STREQUAL "vanrix_library_headers"
       AND NOT moc AND srcs)
      list(APPEND libraries ${name})
    endif()
  endforeach()
  vanrix_reuse_headers(vanrix_library_headers ${libraries})

  if(NOT VANRIX_TESTS OR VANRIX_FUZZ OR NOT VANRIX_TEST_TARGETS)
    return()
  endif()
  add_executable(vanrix_test_headers "${PROJECT_SOURCE_DIR}/testing/shared_headers/anchor.cpp")
  # The test programs' compile flags without their libraries, so that the
  # header is ready before any library is built.
  target_include_directories(vanrix_test_headers PRIVATE "${PROJECT_SOURCE_DIR}")
  target_link_libraries(vanrix_test_headers PRIVATE GTest::gtest)
  target_precompile_headers(vanrix_test_headers PRIVATE "${PROJECT_SOURCE_DIR}/testing/test_headers.h")
  if(VANRIX_TEST_OPTIMIZE)
    target_compile_options(vanrix_test_headers PRIVATE ${VANRIX_TEST_OPTIMIZE})
  endif()
  set(tests "")
  foreach(name IN LISTS VANRIX_TEST_TARGETS)
    if(TARGET ${name})
      list(APPEND tests ${name})
    endif()
  endforeach()
  vanrix_reuse_headers(vanrix_test_headers ${tests})
endfunction()
