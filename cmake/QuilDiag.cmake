# The diagnostic programs: every one is built into the diagnostics folder, <build>/diag/, where
# the modules a program loads from its own folder go too, and most are CTest entries labelled
# "diag" that run through cmake/quil-diag-run.
set(QUIL_DIAG_DIR ${CMAKE_BINARY_DIR}/diag)
set(QUIL_DIAG_RUNNER ${CMAKE_CURRENT_LIST_DIR}/quil-diag-run)
# Where the runner makes each run's working folder; a failing run's folder stays there.
set(QUIL_DIAG_RUNS_DIR ${CMAKE_BINARY_DIR}/diag-runs)

set(quil_diag_run_options HOME EMPTY LONG RUN_SERIAL)
set(quil_diag_run_values EXIT SUMMARY NAME TIMEOUT)
set(quil_diag_run_lists ARGS RESOURCE_LOCK LABELS)

# quil_add_diag(<program> SOURCES <files...> [LIBS <libs...>] [NO_TEST] [<entry options>])
# Builds the program into the diagnostics folder and, unless NO_TEST (for programs that other
# tests drive), registers its CTest entry <program> with the entry options of quil_add_diag_run.
function(quil_add_diag target)
  cmake_parse_arguments(ARG "NO_TEST;${quil_diag_run_options}" "${quil_diag_run_values}"
                        "SOURCES;LIBS;${quil_diag_run_lists}" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QUIL_DIAG_DIR})
  if(ARG_NO_TEST)
    return()
  endif()
  set(forward "")
  foreach(opt IN LISTS quil_diag_run_options)
    if(ARG_${opt})
      list(APPEND forward ${opt})
    endif()
  endforeach()
  foreach(opt IN LISTS quil_diag_run_values quil_diag_run_lists)
    if(DEFINED ARG_${opt})
      list(APPEND forward ${opt} ${ARG_${opt}})
    endif()
  endforeach()
  quil_add_diag_run(${target} ${target} ${forward})
endfunction()

# quil_add_diag_run(<test> <program> [ARGS <args...>] [EXIT <status>] [NAME <report name>]
#                   [SUMMARY <line>] [HOME] [EMPTY] [LONG] [RUN_SERIAL] [RESOURCE_LOCK <names...>]
#                   [TIMEOUT <seconds>] [LABELS <labels...>])
# One CTest entry that runs the program with the arguments in a fresh working folder (with
# TMPDIR and TMP inside it and, with HOME, HOME too, holding an empty Documents folder). It
# passes when the program exits with EXIT (default 0) and printed the summary line: SUMMARY
# when given, else "<name>: SUCCESS" where <name> is NAME (default: the program); with EMPTY
# also only when the run left its working folder and TMPDIR empty. A program that exits 4 after "<name>: SKIPPED"
# shows as skipped. Labels: "diag", LABELS, and "diag-long" with LONG, for a program whose
# run takes longer than about 15 s in the sanitized tree on two cores (ctest and scripts/test run
# those only with QUIL_TEST_LONG=1 or --long: quil_long_tests). RUN_SERIAL for a program whose verdict rests on timing; RESOURCE_LOCK for
# one that needs a port or another resource alone. The entry joins quil-tests; the
# ThreadSanitizer tree has no entries.
function(quil_add_diag_run test target)
  cmake_parse_arguments(ARG "${quil_diag_run_options}" "${quil_diag_run_values}" "${quil_diag_run_lists}" ${ARGN})
  if(NOT QUIL_TESTS OR QUIL_TSAN OR QUIL_FUZZ)
    return()
  endif()
  quil_test_program(${target})
  if(NOT DEFINED ARG_EXIT)
    set(ARG_EXIT 0)
  endif()
  if(NOT ARG_NAME)
    set(ARG_NAME ${target})
  endif()
  set(runner_args --work ${QUIL_DIAG_RUNS_DIR} --name ${ARG_NAME} --exit ${ARG_EXIT})
  if(DEFINED ARG_SUMMARY)
    list(APPEND runner_args --summary ${ARG_SUMMARY})
  endif()
  if(ARG_HOME)
    list(APPEND runner_args --home)
  endif()
  if(ARG_EMPTY)
    list(APPEND runner_args --empty)
  endif()
  add_test(NAME ${test} COMMAND ${QUIL_DIAG_RUNNER} ${runner_args} -- $<TARGET_FILE:${target}> ${ARG_ARGS})
  set(labels diag ${ARG_LABELS})
  if(ARG_LONG)
    list(APPEND labels diag-long)
    quil_long_tests(${test})
  endif()
  set_tests_properties(${test} PROPERTIES LABELS "${labels}" SKIP_RETURN_CODE 4)
  if(ARG_RUN_SERIAL)
    set_tests_properties(${test} PROPERTIES RUN_SERIAL TRUE)
  endif()
  if(ARG_RESOURCE_LOCK)
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK "${ARG_RESOURCE_LOCK}")
  endif()
  if(ARG_TIMEOUT)
    set_tests_properties(${test} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()
