# How the cases of a GoogleTest program become CTest tests, included by
# tests/CMakeLists.txt and by the check of these verdicts (tests/verdicts/).
#
# Each case is a CTest test of its own, found in the program's source as
# CMake's gtest_add_tests finds them (so that nothing runs under Wine at build
# time): Suite.Case, or */Suite.Case/* for a parameterised case, one test for
# all its rows, labelled with its program's name, so -L picks a program.
#
# A program start under Wine costs more than most cases take, so the cases of
# a program share one: the test named PROGRAM runs them all in one process and
# records what it printed, and each case's test, which has that run as its
# fixture (so that ctest -R CASE runs it first), reads its own case's verdict
# from the record. A case named ALONE runs in a program start of its own
# instead, as every case does with EACH_ALONE. Cases LEFT_OUT are registered
# but disabled: CTest lists them and does not run them.
#
# CTest judges a test by its exit code, which may lie (a process ended with 0
# after a failure was printed, or before the summary; a skip exits with 0), so
# every program runs through support/gtest-verdict.sh, in front of its
# emulator, which exits with GoogleTest's verdict: failed, passed, or skipped;
# and a case of a shared run is judged by support/gtest-case.sh so too.
set(BREVON_GTEST_VERDICT ${CMAKE_CURRENT_LIST_DIR}/support/gtest-verdict.sh)
set(BREVON_GTEST_CASE ${CMAKE_CURRENT_LIST_DIR}/support/gtest-case.sh)

# The GoogleTest names (or patterns) of the cases defined in source.
function(find_gtest_cases source out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
  file(READ ${source} contents)
  string(REGEX MATCHALL "(TYPED_TEST|TEST)_?[FP]? *\\(([A-Za-z_0-9 ,]+)\\)" hits "${contents}")
  set(cases)
  foreach(hit IN LISTS hits)
    string(REGEX MATCH "^[A-Z_]+" kind "${hit}")
    string(REGEX REPLACE ".*\\( *([A-Za-z_0-9]+) *, *([A-Za-z_0-9]+) *\\).*" "\\1;\\2" names "${hit}")
    list(GET names 0 suite)
    list(GET names 1 name)
    if(kind MATCHES "^TEST_?F?$")
      list(APPEND cases ${suite}.${name})
    elseif(kind STREQUAL "TEST_P")
      list(APPEND cases */${suite}.${name}/*)
    elseif(kind STREQUAL "TYPED_TEST")
      list(APPEND cases ${suite}/*.${name})
    elseif(kind STREQUAL "TYPED_TEST_P")
      list(APPEND cases */${suite}/*.${name})
    endif()
  endforeach()
  set(${out} ${cases} PARENT_SCOPE)
endfunction()

# The command that runs program, judged by gtest-verdict.sh (ARGN in front of
# the emulator).
function(get_gtest_run_command program out)
  get_target_property(emulator ${program} CROSSCOMPILING_EMULATOR)
  if(NOT emulator)
    set(emulator)
  endif()
  set(${out} ${BREVON_GTEST_VERDICT} ${ARGN} ${emulator} $<TARGET_FILE:${program}> PARENT_SCOPE)
endfunction()

# Registers program as one test of its own name, run once with the arguments
# given (a filter), judged by GoogleTest's verdict.
function(add_gtest_program program)
  get_gtest_run_command(${program} command)
  add_test(NAME ${program} COMMAND ${command} ${ARGN})
  set_tests_properties(${program} PROPERTIES LABELS ${program} SKIP_RETURN_CODE 77)
endfunction()

#   add_gtest_cases(PROGRAM SOURCE [EACH_ALONE] [ALONE CASE...] [LEFT_OUT CASE...])
# Registers the cases of SOURCE, which PROGRAM runs. Sets cases in the
# caller's scope to all their tests and runs to those that start PROGRAM
# (the shared run and each case alone): the ones a RESOURCE_LOCK or an
# ENVIRONMENT for PROGRAM's run belongs on.
function(add_gtest_cases program source)
  cmake_parse_arguments(PARSE_ARGV 2 arg EACH_ALONE "" "ALONE;LEFT_OUT")
  find_gtest_cases(${source} found)
  if(NOT found)
    message(FATAL_ERROR "${source}: no GoogleTest case found")
  endif()
  foreach(named IN LISTS arg_ALONE arg_LEFT_OUT)
    if(NOT named IN_LIST found)
      message(FATAL_ERROR "${source} has no case ${named} to run alone or leave out")
    endif()
  endforeach()
  get_gtest_run_command(${program} run_alone)
  set(run ${program})
  set(record ${CMAKE_CURRENT_BINARY_DIR}/gtest-runs/${program}.txt)
  set(cases)
  set(runs)
  set(shared)
  foreach(case IN LISTS found)
    if(case IN_LIST arg_LEFT_OUT OR case MATCHES "(^|[./])DISABLED_")
      add_test(NAME ${case} COMMAND ${run_alone} --gtest_filter=${case})
      set_tests_properties(${case} PROPERTIES DISABLED TRUE)
    elseif(arg_EACH_ALONE OR case IN_LIST arg_ALONE)
      add_test(NAME ${case} COMMAND ${run_alone} --gtest_filter=${case})
      list(APPEND runs ${case})
    else()
      add_test(NAME ${case} COMMAND ${BREVON_GTEST_CASE} ${record} $<TARGET_FILE:${program}> --gtest_filter=${case})
      set_tests_properties(${case} PROPERTIES FIXTURES_REQUIRED ${run})
      list(APPEND shared ${case})
    endif()
    list(APPEND cases ${case})
  endforeach()
  if(shared)
    list(JOIN shared ":" filter)
    get_gtest_run_command(${program} run_shared --record ${record})
    add_test(NAME ${run} COMMAND ${run_shared} --gtest_filter=${filter})
    set_tests_properties(${run} PROPERTIES FIXTURES_SETUP ${run})
    list(APPEND runs ${run})
    list(APPEND cases ${run})
    list(TRANSFORM shared PREPEND "${run}|" OUTPUT_VARIABLE pairs)
    set_property(DIRECTORY APPEND PROPERTY BREVON_SHARED_CASES ${pairs})
    get_property(checking DIRECTORY PROPERTY BREVON_CHECKING_SHARED_CASES)
    if(NOT checking)
      set_property(DIRECTORY PROPERTY BREVON_CHECKING_SHARED_CASES TRUE)
      cmake_language(DEFER CALL check_shared_cases)
    endif()
  endif()
  set_tests_properties(${cases} PROPERTIES LABELS ${program} SKIP_RETURN_CODE 77)
  set(cases ${cases} PARENT_SCOPE)
  set(runs ${runs} PARENT_SCOPE)
endfunction()

# Removes from the list named the tests that read their verdict from a shared
# run: the ones left are those that start a program.
function(remove_shared_cases list)
  get_property(pairs DIRECTORY PROPERTY BREVON_SHARED_CASES)
  set(tests ${${list}})
  foreach(pair IN LISTS pairs)
    string(REGEX REPLACE "^[^|]*\\|" "" case ${pair})
    list(REMOVE_ITEM tests ${case})
  endforeach()
  set(${list} ${tests} PARENT_SCOPE)
endfunction()

# Run at the end of the folder: a case of a shared run whose test was given a
# turn, a fixture or an environment that its program's run has not would not
# have it where it runs, in that run. Such a case must run alone.
function(check_shared_cases)
  get_property(shared DIRECTORY PROPERTY BREVON_SHARED_CASES)
  foreach(pair IN LISTS shared)
    string(REPLACE "|" ";" pair ${pair})
    list(GET pair 0 run)
    list(GET pair 1 case)
    get_test_property(${case} FIXTURES_REQUIRED fixtures)
    if(NOT run IN_LIST fixtures)
      message(FATAL_ERROR "${case} reads its verdict from the shared run ${run}, but its FIXTURES_REQUIRED "
        "(${fixtures}) no longer names that run: append to the property rather than set it")
    endif()
    foreach(property RESOURCE_LOCK FIXTURES_REQUIRED ENVIRONMENT)
      get_test_property(${case} ${property} wanted)
      get_test_property(${run} ${property} given)
      list(APPEND given ${run})
      foreach(item IN LISTS wanted)
        if(NOT item STREQUAL "NOTFOUND" AND NOT item IN_LIST given)
          message(FATAL_ERROR "${case} runs in the shared run ${run}, which has no ${property} ${item}: "
            "run it ALONE (in tests/CMakeLists.txt, BREVON_CASES_ALONE_${run}), or give the run the property")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()
