# Helpers shared by every folder's CMakeLists.txt.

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

# qm_add_test(NAME <exe> SOURCES ... [LIBS ...] [LABEL unit|ui|web|slow] [DISPLAY])
# One GoogleTest executable, its cases registered with CTest under LABEL.
# DISPLAY: a slow test that also needs the virtual display.
function(qm_add_test)
  cmake_parse_arguments(T "DISPLAY" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} qm_testing GTest::gtest GTest::gmock)
  # ui and web tests share one virtual display, and key focus is one per
  # display (a web view's window takes it too): they take turns.
  set(lock)
  if(T_LABEL STREQUAL "ui" OR T_LABEL STREQUAL "web" OR T_DISPLAY)
    set(lock RESOURCE_LOCK virtual_display)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${T_LABEL} TIMEOUT 300 ${lock}
    DISCOVERY_TIMEOUT 60)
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
