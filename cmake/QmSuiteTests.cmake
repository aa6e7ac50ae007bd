# Read by ctest (not by the configure step): registers one test per
# GoogleTest suite of a test program, each running that suite's cases in one
# process with --gtest_filter. qm_add_test writes a small file per program
# that includes this one and calls qm_register_suites.
#
# A web case costs a process, a virtual display and bus, the toolkit and the
# web engine's own processes before its first page; the cases of one suite
# share their fixture and are written to run in any order, so they share
# those too. Suites stay separate tests, so ctest still runs them side by
# side on more cores.

# qm_register_suites(EXE RUNNER LABEL PROCESSORS CASE_TIMEOUT)
# RUNNER: the command (a list) the program runs under, such as with-display.
function(qm_register_suites exe runner label processors case_timeout)
  get_filename_component(program "${exe}" NAME)
  if(NOT EXISTS "${exe}")
    add_test("${program}_NOT_BUILT" "${exe}")
    return()
  endif()
  execute_process(COMMAND "${exe}" --gtest_list_tests
    OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
  if(NOT status EQUAL 0)
    add_test("${program}_CANNOT_LIST" "${exe}" --gtest_list_tests)
    return()
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(suites)
  set(suite)
  foreach(line IN LISTS lines)
    # Typed and value-parameterised cases carry a comment after their name.
    string(REGEX REPLACE "[ \t]*#.*$" "" line "${line}")
    if(line MATCHES "^([^ \t].*)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(count_${suite} 0)
    elseif(line MATCHES "^  [^ \t]" AND suite)
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endforeach()
  # A suite whose every case skipped itself (no display, no keyring) is
  # reported as skipped; one that ran some cases passes or fails on them.
  foreach(suite IN LISTS suites)
    # Each case keeps the time limit it had as a test of its own.
    math(EXPR timeout "${case_timeout} * ${count_${suite}}")
    add_test("${suite}" ${runner} "${exe}" "--gtest_filter=${suite}.*")
    set_tests_properties("${suite}" PROPERTIES LABELS "${label}" TIMEOUT ${timeout}
      PROCESSORS ${processors} ENVIRONMENT OMP_THREAD_LIMIT=1
      SKIP_REGULAR_EXPRESSION "\\[  PASSED  \\] 0 tests")
  endforeach()
endfunction()
