# Precompiled headers for the clang sanitizer trees, which CI builds from scratch: test binaries
# and the GUI's libraries spend much of their compile time on GoogleTest, the standard library
# and Qt, and on the templates of these that every batch instantiates again; compiled with a
# precompiled header they do that once per tree (cmake/pch/: the headers). The other C++ code
# starts from the standard library's headers alone (a quarter less compile time).
#
# A header is compiled from the compiler's input to its output in the root folder
# (cmake/pch/make-pch.sh), so it holds no path of the tree: it is the same in every clone, and
# the compiler cache, which keys the objects that use it on its content, serves a second clone
# too. The objects that use it are cached in the cache's depend mode (the compiler's dependency
# list in place of its preprocessor, which cannot expand a header compiled from its input).
#
# The compiler refuses a header compiled with other language settings (position-independent
# code, visibility, sanitizers, optimisation, language standard), so each target gets the
# header of what it links and how it is compiled: Qt (which also asks for -fPIC), a library's
# -fPIC, the fuzzers' coverage, hidden visibility (the kernel runtime, or the target's own).
# 32-bit and uninstrumented code gets none. A setting this file does not know of stops the
# build rather than giving other code.

# quil_tree_compile_options(<options...>)
# add_compile_options() for the options of a whole tree that the precompiled headers must be
# compiled with too (those that change the language or the code, not warnings).
macro(quil_tree_compile_options)
  add_compile_options(${ARGN})
  list(APPEND QUIL_TREE_COMPILE_OPTIONS ${ARGN})
endmacro()

# quil_use_test_pch(<target>)
# The test binary starts each of its C++ files from a precompiled header with GoogleTest
# (chosen once every target exists, by quil_pchs()).
function(quil_use_test_pch target)
  if(QUIL_PCH)
    set_property(GLOBAL APPEND PROPERTY QUIL_PCH_TESTS ${target})
  endif()
endfunction()

# The targets that <target> links, directly or through other libraries.
function(quil_pch_closure target out)
  set(todo ${target})
  set(seen "")
  while(todo)
    list(POP_FRONT todo t)
    if(t MATCHES "^\\$<LINK_ONLY:([^>]+)>$")
      set(t ${CMAKE_MATCH_1})
    endif()
    if(t IN_LIST seen)
      continue()
    endif()
    # Qt's targets are not always seen from here (the folders that use them import them): the
    # name says enough.
    if(t MATCHES "^Qt5::" OR NOT TARGET ${t})
      list(APPEND seen ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    get_target_property(deps ${t} INTERFACE_LINK_LIBRARIES)
    if(deps)
      list(APPEND todo ${deps})
    endif()
    get_target_property(imported ${t} IMPORTED)
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(deps ${t} LINK_LIBRARIES)
      if(deps)
        list(APPEND todo ${deps})
      endif()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The flags of the tree's C++ objects that the compiler checks a precompiled header against:
# build type, tree options, standard, -fPIE.
function(quil_pch_base_flags out)
  string(TOUPPER "${CMAKE_BUILD_TYPE}" config)
  separate_arguments(flags UNIX_COMMAND "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${config}}")
  list(APPEND flags ${QUIL_TREE_COMPILE_OPTIONS} ${CMAKE_CXX${CMAKE_CXX_STANDARD}_STANDARD_COMPILE_OPTION}
       ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

# What the Qt targets give the code that uses them: definitions (QT_NO_DEBUG outside Debug),
# -fPIC and their header folders. Not the test build folder, which only a test's own code reads
# (QTEST_MAIN), and which would make the header depend on where the tree is.
function(quil_pch_qt_flags out)
  find_package(Qt5 REQUIRED COMPONENTS Core Gui Widgets Test)
  set(flags "")
  set(seen "")
  foreach(qt Qt5::Core Qt5::Gui Qt5::Widgets Qt5::Test)
    foreach(prop INTERFACE_COMPILE_DEFINITIONS INTERFACE_INCLUDE_DIRECTORIES INTERFACE_COMPILE_OPTIONS)
      get_target_property(values ${qt} ${prop})
      foreach(value IN LISTS values)
        if(NOT value OR value IN_LIST seen OR value MATCHES "^QT_TESTCASE_BUILDDIR")
          continue()
        endif()
        list(APPEND seen ${value})
        if(prop STREQUAL "INTERFACE_INCLUDE_DIRECTORIES")
          list(APPEND flags -isystem ${value})
        elseif(prop STREQUAL "INTERFACE_COMPILE_OPTIONS")
          list(APPEND flags ${value})
        elseif(value MATCHES "^\\$<")
          list(APPEND flags "$<$<BOOL:${value}>:-D${value}>")
        else()
          list(APPEND flags -D${value})
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

# quil_pch(<name> HEADERS <files...> FLAGS <flags...>)
# The target quil-pch-<name> that makes pch/<name>.pch.
function(quil_pch name)
  cmake_parse_arguments(ARG "" "" "HEADERS;FLAGS" ${ARGN})
  set(out ${CMAKE_BINARY_DIR}/pch/${name}.pch)
  set(script ${CMAKE_SOURCE_DIR}/cmake/pch/make-pch.sh)
  add_custom_command(OUTPUT ${out}
    COMMAND ${script} ${out} ${out}.d ${ARG_HEADERS} --
            ${CMAKE_CXX_COMPILER} ${ARG_FLAGS} -fpch-instantiate-templates -Xclang -fno-pch-timestamp
    DEPENDS ${ARG_HEADERS} ${script}
    DEPFILE ${out}.d
    COMMENT "Precompiling the header ${name}"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(quil-pch-${name} DEPENDS ${out})
endfunction()

# Gives <target> the header <name>, made for it if no target had it yet: "test" (GoogleTest),
# "gui" (Qt) or both, or "std" (the standard library alone, for the other code), with "-pic"
# for a library's position-independent code, "-fuzz" for the fuzzers' coverage and "-hidden"
# for hidden visibility.
function(quil_pch_use target name)
  if(NOT TARGET quil-pch-${name})
    set(dir ${CMAKE_SOURCE_DIR}/cmake/pch)
    quil_pch_base_flags(flags)
    set(headers ${dir}/std.h)
    if(name MATCHES "pic")
      list(APPEND flags ${CMAKE_CXX_COMPILE_OPTIONS_PIC})
    endif()
    if(name MATCHES "fuzz")
      list(APPEND flags -fsanitize=fuzzer-no-link)
    endif()
    if(name MATCHES "test")
      get_target_property(gtest GTest::gtest INTERFACE_COMPILE_OPTIONS)
      list(APPEND flags ${gtest})
      list(APPEND headers ${dir}/gtest.h)
    endif()
    if(name MATCHES "gui")
      quil_pch_qt_flags(qt)
      list(APPEND flags ${qt})
      list(APPEND headers ${dir}/qt.h)
      if(name MATCHES "test")
        list(APPEND headers ${dir}/qt-test.h)
      endif()
    endif()
    if(name MATCHES "hidden")
      list(APPEND flags -fvisibility=hidden -fvisibility-inlines-hidden)
    endif()
    quil_pch(${name} HEADERS ${headers} FLAGS ${flags})
  endif()
  add_dependencies(${target} quil-pch-${name})
  target_compile_options(${target} PRIVATE
                         "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include-pch ${CMAKE_BINARY_DIR}/pch/${name}.pch>")
  if(QUIL_PCH_LAUNCHER)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${QUIL_PCH_LAUNCHER}")
  endif()
endfunction()

# The header for <target>, by what it links and how it is compiled; empty for code the headers
# are not made for (32-bit code, code without the sanitizers, the fuzz targets themselves, code
# that is not position-independent).
function(quil_pch_name target test out)
  quil_pch_closure(${target} libs)
  get_target_property(type ${target} TYPE)
  # Options of single sources (an optimisation level) would not match the header.
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  foreach(src IN LISTS sources)
    if(NOT src MATCHES "^\\$<")
      get_source_file_property(src_opts ${src} DIRECTORY ${dir} COMPILE_OPTIONS)
      if(src_opts)
        set(${out} "" PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  # The options the target's code is compiled with: its own and those its libraries pass on.
  get_target_property(opts ${target} COMPILE_OPTIONS)
  if(NOT opts)
    set(opts "")
  endif()
  foreach(lib IN LISTS libs)
    if(TARGET ${lib})
      get_target_property(lib_opts ${lib} INTERFACE_COMPILE_OPTIONS)
      if(lib_opts)
        list(APPEND opts ${lib_opts})
      endif()
    endif()
  endforeach()
  set(name "")
  if(test)
    set(name test)
  endif()
  if(libs MATCHES "(^|;)Qt5::")
    if(name)
      string(APPEND name "-gui")
    else()
      set(name gui)
    endif()
  endif()
  if(NOT name)
    get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
    if(pic STREQUAL "pic-NOTFOUND")
      set(pic ${CMAKE_POSITION_INDEPENDENT_CODE})
    endif()
    if(opts MATCHES "-m32|-fno-sanitize=all|-fsanitize=fuzzer,"
       OR (NOT pic AND NOT type MATCHES "^(SHARED|MODULE)_LIBRARY$"))
      set(${out} "" PARENT_SCOPE)
      return()
    endif()
    set(name std)
    if(NOT type STREQUAL "EXECUTABLE")
      string(APPEND name "-pic")
    endif()
    if(opts MATCHES "-fsanitize=fuzzer-no-link")
      string(APPEND name "-fuzz")
    endif()
  endif()
  get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
  if(visibility STREQUAL "hidden" OR opts MATCHES "-fvisibility=hidden")
    string(APPEND name "-hidden")
  endif()
  set(${out} ${name} PARENT_SCOPE)
endfunction()

# quil_pchs()
# Runs once, after every target exists: gives each test binary that asked for one, each target
# that links Qt and the other C++ code the header that fits what it links and how it is compiled.
function(quil_pchs)
  if(NOT QUIL_PCH)
    return()
  endif()
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUIL_PCH needs clang")
  endif()
  quil_all_targets(targets)
  get_property(tests GLOBAL PROPERTY QUIL_PCH_TESTS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    if(target IN_LIST tests)
      quil_pch_name(${target} TRUE name)
    else()
      quil_pch_name(${target} FALSE name)
    endif()
    if(name)
      quil_pch_use(${target} ${name})
    endif()
  endforeach()
endfunction()
