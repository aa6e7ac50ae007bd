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

# qm_register_suites(EXE RUNNER LABEL CASE_TIMEOUT [SUITE…])
# RUNNER: the command (a list) the program runs under, such as with-display.
# The SUITEs named run case by case, a process each ("Suite.Case"): a case
# whose process aborts while winding down (a fault being mended) would take
# the next case of its suite with it.
function(qm_register_suites exe runner label case_timeout)
  set(alone ${ARGN})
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
      set(cases_${suite})
    elseif(line MATCHES "^  ([^ \t]+)" AND suite)
      math(EXPR count_${suite} "${count_${suite}} + 1")
      list(APPEND cases_${suite} "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  # A suite whose every case skipped itself (no display, no keyring) is
  # reported as skipped; one that ran some cases passes or fails on them.
  # Not "0 passed" alone: a suite whose one case failed says that too.
  set(skipped "\\[  PASSED  \\] 0 tests\\.\n\\[  SKIPPED \\]")
  # One test running the cases `filter` selects, limited to `timeout` seconds.
  # It takes one of ctest's -j slots, although it keeps two processes (the
  # test's and its page's) partly busy: a web suite leaves about a third of
  # two cores idle while its pages load and draw, and its waits hold under a
  # CPU load on every core.
  macro(qm_add_filtered_test name filter timeout)
    add_test("${name}" ${runner} "${exe}" "--gtest_filter=${filter}")
    set_tests_properties("${name}" PROPERTIES LABELS "${label}" TIMEOUT ${timeout}
      ENVIRONMENT OMP_THREAD_LIMIT=1
      SKIP_REGULAR_EXPRESSION "${skipped}")
  endmacro()
  foreach(suite IN LISTS suites)
    list(FIND alone "${suite}" at) # ctest reads this without the newer policies
    if(NOT at EQUAL -1)
      foreach(case IN LISTS cases_${suite})
        qm_add_filtered_test("${suite}.${case}" "${suite}.${case}" ${case_timeout})
      endforeach()
      continue()
    endif()
    # Each case keeps the time limit it had as a test of its own.
    math(EXPR timeout "${case_timeout} * ${count_${suite}}")
    qm_add_filtered_test("${suite}" "${suite}.*" ${timeout})
  endforeach()
endfunction()
