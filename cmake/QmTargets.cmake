# Helpers shared by every folder's CMakeLists.txt.

# Runs a test command on a virtual display and session bus of its own.
set(QM_WITH_DISPLAY ${CMAKE_SOURCE_DIR}/scripts/with-display)

# Adds every direct subfolder of DIR that has a CMakeLists.txt, skipping those
# already added by name (testing) and the toolkit folders, which add themselves.
function(qm_add_subfolders dir)
  file(GLOB children RELATIVE ${CMAKE_SOURCE_DIR}/${dir} ${CMAKE_SOURCE_DIR}/${dir}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    set(path ${CMAKE_SOURCE_DIR}/${dir}/${child})
    if(IS_DIRECTORY ${path} AND EXISTS ${path}/CMakeLists.txt
       AND NOT child STREQUAL "testing" AND NOT child STREQUAL "tests")
      add_subdirectory(${path} ${CMAKE_BINARY_DIR}/${dir}/${child})
    endif()
  endforeach()
endfunction()

option(QM_TEST_EACH_CASE "Register every case of a unit, ui or web test program as a test of its own" OFF)

# qm_add_test(NAME <exe> SOURCES ... [LIBS ...] [LABEL unit|ui|web|slow] [DISPLAY] [EACH_CASE]
#             [EACH_CASE_SUITES suite…])
# One GoogleTest executable registered with CTest under LABEL: a unit or ui
# program as one test, a web program suite by suite, a slow program case by
# case.
# DISPLAY: a slow test that also needs the virtual display.
# EACH_CASE: a ui or web program whose cases need a process each (state the
# toolkit keeps for the whole process, such as its file chooser, carries over).
# EACH_CASE_SUITES: the suites of a web program whose cases run a process each.

function(qm_add_test)
  cmake_parse_arguments(T "DISPLAY;EACH_CASE" "NAME;LABEL" "SOURCES;LIBS;EACH_CASE_SUITES" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} qm_testing GTest::gtest GTest::gmock)
  # The code under test is built optimised in its libraries; the test sources
  # themselves (GoogleTest's macros expand to a great deal of code) are not,
  # which roughly halves their compile time.
  target_compile_options(${T_NAME} PRIVATE -O0)
  set_target_properties(${T_NAME} PROPERTIES QM_UNITY_BATCH_SIZE ${QM_UNITY_TEST_BATCH})
  # Key focus is one per display (a web view's window takes it too), so each
  # ui and web test process gets a virtual display and session bus of its own
  # and they run side by side.
  if(T_LABEL STREQUAL "ui" OR T_LABEL STREQUAL "web" OR T_DISPLAY)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${QM_WITH_DISPLAY}")
  endif()
  # A unit or ui program runs as one test, all its cases in one process (a
  # ui program on one virtual display): starting a test program, and a
  # display, costs more than most of its cases, and each case sets up what it
  # uses. Run one case with the program's --gtest_filter.
  if((T_LABEL STREQUAL "unit" OR T_LABEL STREQUAL "ui") AND NOT T_DISPLAY AND NOT T_EACH_CASE
     AND NOT QM_TEST_EACH_CASE)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    qm_case_limit(limit 900)
    set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT 900 ENVIRONMENT OMP_THREAD_LIMIT=1
      ENVIRONMENT_MODIFICATION QM_TEST_CASE_LIMIT=set:${limit})
    return()
  endif()
  # A web program runs suite by suite (cmake/QmSuiteTests.cmake): the cases
  # of a suite share one process, display and web engine, and the suites run
  # side by side. EACH_CASE keeps a process per case.
  if(T_LABEL STREQUAL "web" AND NOT T_EACH_CASE AND NOT QM_TEST_EACH_CASE)
    set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_suites.cmake)
    file(GENERATE OUTPUT ${suites_file} CONTENT
      "include([==[${CMAKE_SOURCE_DIR}/cmake/QmSuiteTests.cmake]==])
qm_register_suites([==[$<TARGET_FILE:${T_NAME}>]==] [==[${QM_WITH_DISPLAY}]==] ${T_LABEL} 300 ${T_EACH_CASE_SUITES})
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${suites_file})
    return()
  endif()
  # Text recognition's engine spreads one page over OpenMP threads that spin
  # while they wait: beside other busy tests that made a 5 s recognition
  # take minutes. One thread each; ctest runs the tests side by side.
  # The test main's watchdog limit rides on ENVIRONMENT_MODIFICATION: the
  # discovered tests' properties cannot hold a second ENVIRONMENT entry (the
  # list's separator splits it).
  qm_case_limit(limit 300)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT 300
               ENVIRONMENT OMP_THREAD_LIMIT=1
               ENVIRONMENT_MODIFICATION QM_TEST_CASE_LIMIT=set:${limit}
    DISCOVERY_TIMEOUT 60)
endfunction()

# The test main's watchdog (platform/testing/CaseWatchdog.h) ends a case that
# runs past QM_TEST_CASE_LIMIT with a backtrace of every thread. The limit
# stays a minute below ctest's TIMEOUT: the display's start, gdb reading the
# symbols of a web view's libraries and the report fit in it, and ctest never
# kills a test without a word.
function(qm_case_limit out timeout)
  math(EXPR limit "${timeout} - 60")
  set(${out} ${limit} PARENT_SCOPE)
endfunction()

# The launch-mode tests (selftest.*, shot.*) of the calling folder run under
# the self-test focus guard: a mode that takes the focus fails with 97. Call
# it at the end of a folder's CMakeLists.txt.
function(qm_guard_launch_mode_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    if(test MATCHES "^(selftest|shot)\\.")
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT VK_SELFTEST_FOCUS_GUARD=1)
    endif()
  endforeach()
endfunction()

# Core code never sees a toolkit include path; this fails the configure step if a
# core target is given one by mistake.
function(qm_assert_toolkit_free target)
  get_target_property(incs ${target} INCLUDE_DIRECTORIES)
  if(incs AND incs MATCHES "gtk|webkit|glib-2.0|cairo|pango")
    message(FATAL_ERROR "${target} is core code and must not see toolkit headers")
  endif()
endfunction()

# Compiles the C++ sources of every target in batches of QM_UNITY_BATCH, each
# batch one compilation that includes its sources, so that the heavy common
# headers (the standard library, GoogleTest, JSON, GTK) are read once a batch
# instead of once a file. The batches name their sources relative to the
# source root, so the compiler cache serves a clone in any folder. A source
# stays on its own when it includes X11's headers (their macros, None and
# Status among them, break the code after them; the key symbols alone are
# plain XK_ names), when it defines main (a library's main is linked only into
# programs that have none), when it has compile settings of its own, or when
# it lies outside the source root.
set(QM_UNITY ON CACHE BOOL "Compile sources in batches")
set(QM_UNITY_BATCH 16 CACHE STRING "Sources in one batch")
# Test sources cost little to compile beside the headers every one of them
# reads (GoogleTest, the fakes, the application's headers), so their batches
# are larger.
set(QM_UNITY_TEST_BATCH 32 CACHE STRING "Test sources in one batch")
if(QM_UNITY)
  # A test's fixture in an unnamed namespace is fine in its own file; included
  # into a batch, the file looks like a header to the compiler.
  add_compile_options(-Wno-subobject-linkage)
endif()

function(qm_unity_batches)
  if(NOT QM_UNITY)
    return()
  endif()
  qm_collect_targets(targets ${CMAKE_SOURCE_DIR})
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      qm_unity_batch_target(${target})
    endif()
  endforeach()
endfunction()

function(qm_collect_targets out dir)
  get_property(here DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    qm_collect_targets(below ${sub})
    list(APPEND here ${below})
  endforeach()
  set(${out} ${here} PARENT_SCOPE)
endfunction()

function(qm_unity_batch_target target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(kept)
  set(batched)
  foreach(source IN LISTS sources)
    set(alone TRUE)
    if(source MATCHES "\\.(cpp|cc|cxx)$" AND NOT source MATCHES "\\$<")
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE OUTPUT_VARIABLE path)
      cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${path} NORMALIZE inside)
      if(inside AND EXISTS ${path})
        set(alone FALSE)
        foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES
                         GENERATED SKIP_UNITY_BUILD_INCLUSION)
          get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
          if(value)
            set(alone TRUE)
          endif()
        endforeach()
        if(NOT alone)
          file(STRINGS ${path} loner LIMIT_COUNT 1
               REGEX "^([ \t]*#[ \t]*include[ \t]*<(X11/[^k]|gdk/x11)|int main\\()")
          if(loner)
            set(alone TRUE)
          endif()
        endif()
      endif()
    endif()
    if(alone)
      list(APPEND kept ${source})
    else()
      list(APPEND batched ${path})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()
  list(SORT batched)
  get_target_property(size ${target} QM_UNITY_BATCH_SIZE)
  if(NOT size)
    set(size ${QM_UNITY_BATCH})
  endif()
  set(batch_files)
  set(index 0)
  foreach(start RANGE 0 ${count} ${size})
    if(start EQUAL count)
      break()
    endif()
    list(SUBLIST batched ${start} ${size} batch)
    set(content "// Generated by the build: one compilation of these sources of ${target}.\n")
    foreach(path IN LISTS batch)
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
      string(APPEND content "#include \"${relative}\"\n")
    endforeach()
    set(file ${binary_dir}/unity/${target}_${index}.cpp)
    file(CONFIGURE OUTPUT ${file} CONTENT "${content}" @ONLY)
    list(APPEND batch_files ${file})
    math(EXPR index "${index} + 1")
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${batch_files})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
endfunction()
