# How the cases of a GoogleTest program become CTest tests, included by
# tests/CMakeLists.txt and by the check of these verdicts (tests/verdicts/).
#
# Each case is a CTest test of its own, found in the program's source by
# CMake's gtest_add_tests (so that nothing runs under Wine at build time):
# Suite.Case, or */Suite.Case/* for a parameterised case, one test for all its
# rows, labelled with its program's name, so -L picks a program. The cases
# named after the source are registered but disabled: CTest lists them and
# does not run them.
#
# CTest judges a test by its exit code, which may lie (a process ended with 0
# after a failure was printed, or before the summary; a skip exits with 0), so
# the program runs through support/gtest-verdict.sh, in front of its emulator,
# which exits with GoogleTest's own verdict: failed, passed, or skipped.
include(GoogleTest)
set(BREVON_GTEST_VERDICT ${CMAKE_CURRENT_LIST_DIR}/support/gtest-verdict.sh)

# Judges the tests named, which run program, by GoogleTest's verdict.
function(judge_by_gtest_verdict program)
  get_target_property(emulator ${program} CROSSCOMPILING_EMULATOR)
  if(NOT emulator)
    set(emulator)
  endif()
  set_target_properties(${program} PROPERTIES CROSSCOMPILING_EMULATOR "${BREVON_GTEST_VERDICT};${emulator}")
  set_tests_properties(${ARGN} PROPERTIES SKIP_RETURN_CODE 77)
endfunction()

function(add_gtest_cases program source)
  gtest_add_tests(TARGET ${program} SOURCES ${source} TEST_LIST cases)
  if(NOT cases)
    message(FATAL_ERROR "${source}: no GoogleTest case found")
  endif()
  set_tests_properties(${cases} PROPERTIES LABELS ${program})
  judge_by_gtest_verdict(${program} ${cases})
  foreach(left_out IN LISTS ARGN)
    set_tests_properties(${left_out} PROPERTIES DISABLED TRUE)
  endforeach()
  set(cases ${cases} PARENT_SCOPE)
endfunction()
