# Small helpers that keep the per-folder CMakeLists short.

# quil_add_gtest(<target> LABELS <labels...> [RT_MAIN] [TSAN_FILTER <gtest filter>]
#                [TSAN_SOURCES <files...>] [TIMEOUT <seconds>] [RUN_SERIAL]
#                [RESOURCE_LOCK <name>] [X86] SOURCES <files...> LIBS <libs...>)
# One GoogleTest binary, its cases registered with CTest under the given labels. The cases that
# TSAN_FILTER selects also carry the label "tsan": the ThreadSanitizer tree (QUIL_TSAN) builds
# only binaries that have such cases, and of their test files ("*-test.cpp") only those that
# TSAN_SOURCES names (all of them when it is not given); support sources are always kept.
# RT_MAIN gives a binary that links the runtime the runtime's test main (program frame
# initialised, assertions that do not stop the program, no debug log file). TIMEOUT bounds each
# case, for tests that would hang rather than fail when a wait goes wrong. RUN_SERIAL keeps the
# binary's cases from running beside others; say why where it is used.
# X86 builds a second, 32-bit binary <target>-x86 from the same sources against the libraries'
# 32-bit twins (cmake/QuilX86.cmake), its cases named "x86/<case>" and labelled "x86" too; it
# runs through QUIL_X86_EMULATOR, and is left out without a 32-bit toolchain and of the
# ThreadSanitizer tree (there is no 32-bit ThreadSanitizer).
# Every binary joins the target quil-tests, which CI builds instead of everything. In the clang
# sanitizer trees it starts from a precompiled test header (cmake/QuilPch.cmake).
function(quil_add_gtest target)
  cmake_parse_arguments(ARG "RT_MAIN;RUN_SERIAL;X86" "TSAN_FILTER;TIMEOUT;RESOURCE_LOCK" "LABELS;SOURCES;LIBS;TSAN_SOURCES" ${ARGN})
  if(NOT QUIL_TESTS OR QUIL_FUZZ)
    return()
  endif()
  if(QUIL_TSAN)
    if(NOT ARG_TSAN_FILTER)
      return()
    endif()
    if(ARG_TSAN_SOURCES)
      set(kept "")
      foreach(src IN LISTS ARG_SOURCES)
        if(NOT src MATCHES "-test\\.cpp$" OR src IN_LIST ARG_TSAN_SOURCES)
          list(APPEND kept ${src})
        endif()
      endforeach()
      set(ARG_SOURCES ${kept})
    endif()
  endif()
  set_property(GLOBAL APPEND PROPERTY QUIL_TEST_TARGETS ${target})
  if(ARG_RT_MAIN)
    add_executable(${target} ${ARG_SOURCES} ${QUIL_RT_TEST_MAIN})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest Threads::Threads)
  else()
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  endif()
  # A test that cannot start a thread or a command says so plainly (cmake/test-start-failures.cpp).
  if(NOT TARGET quil-test-start-failures)
    add_library(quil-test-start-failures OBJECT ${PROJECT_SOURCE_DIR}/cmake/test-start-failures.cpp)
    target_link_libraries(quil-test-start-failures PRIVATE GTest::gtest)
    set_target_properties(quil-test-start-failures PROPERTIES UNITY_BUILD OFF)
  endif()
  target_link_libraries(${target} PRIVATE quil-test-start-failures ${CMAKE_DL_LIBS})
  quil_use_test_pch(${target})
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  set(test_props "")
  if(ARG_TIMEOUT)
    set(test_props TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(ARG_RUN_SERIAL)
    list(APPEND test_props RUN_SERIAL TRUE)
  endif()
  if(ARG_RESOURCE_LOCK)
    list(APPEND test_props RESOURCE_LOCK ${ARG_RESOURCE_LOCK})
  endif()
  # The discovery writes the properties into a list of words, where a second label would become
  # the name of a property (and the properties after it would be lost): the labels are set by a
  # script once the tests exist, each test getting all of them.
  set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${target}-labels.cmake)
  set(props "")
  if(test_props)
    set(props PROPERTIES ${test_props})
  endif()
  if(ARG_TSAN_FILTER)
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      TEST_FILTER "-${ARG_TSAN_FILTER}"
      TEST_LIST ${target}_TESTS
      ${props})
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      TEST_FILTER "${ARG_TSAN_FILTER}"
      TEST_LIST ${target}_TSAN_TESTS
      ${props})
  else()
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      TEST_LIST ${target}_TESTS
      ${props})
  endif()
  file(WRITE ${label_script}
    "foreach(t IN LISTS ${target}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${ARG_LABELS}\")\n"
    "endforeach()\n")
  if("diag-long" IN_LIST ARG_LABELS)
    # As quil_long_tests does for the entries named at configure time.
    file(APPEND ${label_script}
      "if(NOT \"\$ENV{QUIL_TEST_LONG}\" STREQUAL \"1\")\n"
      "  foreach(t IN LISTS ${target}_TESTS ${target}_TSAN_TESTS)\n"
      "    set_tests_properties(\"\${t}\" PROPERTIES DISABLED TRUE)\n"
      "  endforeach()\n"
      "endif()\n")
  endif()
  if(ARG_TSAN_FILTER)
    file(APPEND ${label_script}
      "foreach(t IN LISTS ${target}_TSAN_TESTS)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${ARG_LABELS};tsan\")\n"
      "endforeach()\n")
  endif()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})

  if(ARG_X86 AND QUIL_X86 AND NOT QUIL_TSAN)
    if(ARG_RT_MAIN)
      message(FATAL_ERROR "quil_add_gtest(${target}): X86 takes no RT_MAIN (the user-mode runtime has no 32-bit build)")
    endif()
    quil_x86_gtest()
    quil_x86_libs(libs ${ARG_LIBS})
    add_executable(${target}-x86 ${ARG_SOURCES})
    target_link_libraries(${target}-x86 PRIVATE ${libs} quil-gtest-main-x86 Threads::Threads)
    quil_x86_target(${target}-x86)
    set_target_properties(${target}-x86 PROPERTIES CROSSCOMPILING_EMULATOR "${QUIL_X86_EMULATOR}")
    quil_test_program(${target}-x86)
    gtest_discover_tests(${target}-x86
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      TEST_PREFIX "x86/"
      TEST_LIST ${target}_X86_TESTS
      PROPERTIES LABELS x86 ${test_props})
    # As above: the labels are set once the tests exist.
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${target}-x86-labels.cmake)
    file(WRITE ${label_script}
      "foreach(t IN LISTS ${target}_X86_TESTS)\n"
      "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${ARG_LABELS};x86\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
  endif()
endfunction()

# quil_long_tests(<test>...)
# Entries that take long or need an idle machine (the label diag-long): a plain ctest in any tree,
# at its top or in any folder below, leaves them out and runs them only with QUIL_TEST_LONG=1 in
# its environment (as scripts/test --long sets it), so that a whole ctest means what scripts/test
# means. ctest reads the list from the CTestCustom.cmake of the folder it runs in, so the end of
# the configure writes one into the top of the tree and into every folder on the way down to an
# entry's own, naming the entries at or below it.
function(quil_long_tests)
  get_property(tests GLOBAL PROPERTY QUIL_LONG_TESTS)
  if(NOT tests)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL quil_write_long_tests)
  endif()
  foreach(test IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY QUIL_LONG_TESTS ${test})
    # The folders from the entry's own up to the top of the tree.
    set(dir ${CMAKE_CURRENT_BINARY_DIR})
    while(TRUE)
      set_property(GLOBAL APPEND PROPERTY QUIL_LONG_TEST_DIRS ${dir})
      set_property(GLOBAL APPEND PROPERTY "QUIL_LONG_TESTS_IN_${dir}" ${test})
      if(dir STREQUAL PROJECT_BINARY_DIR)
        break()
      endif()
      get_filename_component(dir ${dir} DIRECTORY)
    endwhile()
  endforeach()
endfunction()

function(quil_write_long_tests)
  get_property(dirs GLOBAL PROPERTY QUIL_LONG_TEST_DIRS)
  list(REMOVE_DUPLICATES dirs)
  foreach(dir IN LISTS dirs)
    get_property(tests GLOBAL PROPERTY "QUIL_LONG_TESTS_IN_${dir}")
    list(JOIN tests "]=] [=[" names)
    file(WRITE ${dir}/CTestCustom.cmake
      "# The entries labelled diag-long run only with QUIL_TEST_LONG=1 (scripts/test --long).\n"
      "if(NOT \"\$ENV{QUIL_TEST_LONG}\" STREQUAL \"1\")\n"
      "  list(APPEND CTEST_CUSTOM_TESTS_IGNORE [=[${names}]=])\n"
      "endif()\n")
  endforeach()
endfunction()

# quil_test_program(<target>...)
# A test program registered with add_test directly (not through quil_add_gtest): it joins
# quil-tests, which CI builds instead of everything.
function(quil_test_program)
  set_property(GLOBAL APPEND PROPERTY QUIL_TEST_TARGETS ${ARGN})
endfunction()

# quil_add_fuzzer(<target> CORPUS <dir> SOURCES <files...> LIBS <libs...>)
# A libFuzzer target; built in the clang trees that carry AddressSanitizer: the sanitized test
# tree (where the libraries it links get coverage, see quil_fuzz_coverage) and the standalone
# fuzz tree. scripts/fuzz runs it for a short fixed time over its committed seed corpus.
function(quil_add_fuzzer target)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT QUIL_FUZZ AND NOT (QUIL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY QUIL_FUZZ_TARGETS ${target})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined ${QUIL_FUZZ_COVERAGE_IGNORE})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set_property(GLOBAL APPEND PROPERTY QUIL_FUZZERS "$<TARGET_FILE:${target}>|${ARG_CORPUS}")
endfunction()

# quil_fuzz_coverage()
# In the sanitized test tree the fuzz targets share the libraries of the tests; this gives every
# library a fuzz target links (directly, through other libraries or as object files) the
# coverage the fuzzer steers by. Runs once, after every target exists. The tests link the same
# objects: the sanitizer runtime answers their coverage calls with empty defaults.
function(quil_fuzz_cover target)
  get_target_property(aliased ${target} ALIASED_TARGET)
  if(aliased)
    set(target ${aliased})
  endif()
  get_property(seen GLOBAL PROPERTY QUIL_FUZZ_COVERED)
  get_target_property(imported ${target} IMPORTED)
  if(imported OR target IN_LIST seen)
    return()
  endif()
  set_property(GLOBAL APPEND PROPERTY QUIL_FUZZ_COVERED ${target})
  get_target_property(type ${target} TYPE)
  set(deps "")
  if(type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(deps ${target} INTERFACE_LINK_LIBRARIES)
  else()
    target_compile_options(${target} PRIVATE ${QUIL_FUZZ_COVERAGE})
    get_target_property(deps ${target} LINK_LIBRARIES)
    get_target_property(sources ${target} SOURCES)
    foreach(src IN LISTS sources)
      if(src MATCHES "^\\$<TARGET_OBJECTS:([^>]+)>$")
        list(APPEND deps ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endif()
  foreach(dep IN LISTS deps)
    if(dep MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
      set(dep ${CMAKE_MATCH_1})
    endif()
    if(TARGET ${dep})
      quil_fuzz_cover(${dep})
    endif()
  endforeach()
endfunction()

function(quil_fuzz_coverage)
  if(QUIL_FUZZ)
    return() # the fuzz tree gives every object coverage
  endif()
  get_property(targets GLOBAL PROPERTY QUIL_FUZZ_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(libs ${target} LINK_LIBRARIES)
    foreach(lib IN LISTS libs)
      if(TARGET ${lib})
        quil_fuzz_cover(${lib})
      endif()
    endforeach()
  endforeach()
endfunction()

# quil_add_benchmark(<target> SOURCES <files...> LIBS <libs...>)
# A Google Benchmark program; cmake/bench/quil-bench.h is on its include path (the smoke run's
# single iteration of a benchmark that fixes its number).
function(quil_add_benchmark target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT QUIL_BENCH)
    return()
  endif()
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/bench)
endfunction()

find_package(Threads REQUIRED)

# quil_all_targets(<out>)
# Every target that the folders under the source root define, for the passes that run once all
# targets exist (unity batches, precompiled headers).
function(quil_all_targets out)
  set(all "")
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND all ${targets})
    list(APPEND dirs ${subdirs})
  endwhile()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Every guest program carries the version note (".note.quil.version": major, minor, build and
# revision) that the guest service's file-version lookup reads.
function(quil_guest_version_note target)
  set(note_src ${PROJECT_SOURCE_DIR}/Vavavovar/common/QuilService/QuilServiceVersionNote.cpp)
  target_sources(${target} PRIVATE ${note_src})
  set_property(SOURCE ${note_src} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_DEFINITIONS
               QUIL_NOTE_VERSION_MAJOR=${PROJECT_VERSION_MAJOR} QUIL_NOTE_VERSION_MINOR=${PROJECT_VERSION_MINOR}
               QUIL_NOTE_VERSION_BUILD=${PROJECT_VERSION_PATCH} QUIL_NOTE_REVISION=${QUIL_REVISION})
  set_property(SOURCE ${note_src} TARGET_DIRECTORY ${target} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# quil_asan_options()
# In the AddressSanitizer trees every program carries the runtime's default options of
# cmake/asan-default-options.cpp, however it is started (CTest, a script, a server that starts
# it). Runs once, after every target exists. A 32-bit program gets a 32-bit build of them.
function(quil_asan_options)
  if(NOT QUIL_SANITIZE AND NOT QUIL_FUZZ)
    return()
  endif()
  add_library(quil-asan-options OBJECT ${PROJECT_SOURCE_DIR}/cmake/asan-default-options.cpp)
  if(QUIL_X86_SANITIZE)
    add_library(quil-asan-options-x86 OBJECT ${PROJECT_SOURCE_DIR}/cmake/asan-default-options.cpp)
    quil_x86_target(quil-asan-options-x86)
  endif()
  quil_all_targets(targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      continue()
    endif()
    # Added to the property, not through target_link_libraries: a target may link with either
    # form of that command, but not with both.
    get_target_property(x86 ${target} QUIL_X86_BUILD)
    if(NOT x86)
      set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES quil-asan-options)
    elseif(QUIL_X86_SANITIZE)
      set_property(TARGET ${target} APPEND PROPERTY LINK_LIBRARIES quil-asan-options-x86)
    endif()
  endforeach()
endfunction()
