# 32-bit (x86) builds beside the 64-bit ones, and how their programs run here.
#
# QUIL_X86           ON when the compiler can build and link -m32 programs (Debian's g++-multilib).
# QUIL_X86_EMULATOR  what runs a 32-bit program: empty where the kernel executes them natively,
#                    else qemu-i386 (Debian's qemu-user). Set it to force the emulator.
# A 32-bit test must neither fail nor pass for the machine's sake: when the toolchain is present
# but nothing here can run its programs, configuring stops and says what to install.
if(NOT DEFINED QUIL_X86)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS -m32)
  set(CMAKE_REQUIRED_LINK_OPTIONS -m32)
  check_cxx_source_compiles("#include <string>\nint main() { return std::string(\"x\").size() == 1 ? 0 : 1; }"
                            QUIL_X86_WORKS)
  unset(CMAKE_REQUIRED_FLAGS)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  set(QUIL_X86 ${QUIL_X86_WORKS} CACHE BOOL "Build the 32-bit libraries and their checks")
  if(NOT QUIL_X86)
    message(WARNING "No 32-bit C++ toolchain (g++-multilib): the 32-bit builds are left out")
  endif()
endif()

if(QUIL_X86 AND NOT DEFINED QUIL_X86_EMULATOR)
  set(probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/x86-probe)
  file(WRITE ${probe_dir}/probe.cpp "int main() { return sizeof(void *) == 4 ? 0 : 1; }\n")
  try_run(x86_runs x86_compiles ${probe_dir}/build ${probe_dir}/probe.cpp
          COMPILE_DEFINITIONS -m32 LINK_OPTIONS -m32
          RUN_OUTPUT_VARIABLE x86_output)
  if(x86_compiles AND x86_runs EQUAL 0)
    set(emulator "")
    message(STATUS "32-bit programs run natively")
  else()
    find_program(QUIL_QEMU_I386 qemu-i386)
    if(NOT QUIL_QEMU_I386)
      message(FATAL_ERROR "This kernel cannot run 32-bit programs and qemu-i386 is missing: run "
                          "scripts/bootstrap (Debian package qemu-user), or configure with -DQUIL_X86=OFF")
    endif()
    set(emulator ${QUIL_QEMU_I386})
    message(STATUS "32-bit programs run through ${QUIL_QEMU_I386}")
  endif()
  set(QUIL_X86_EMULATOR "${emulator}" CACHE STRING "Runs 32-bit programs (empty: natively)")
endif()

# QUIL_X86_SANITIZE  the 32-bit builds of the clang sanitizer tree carry AddressSanitizer and
#                    UndefinedBehaviorSanitizer too. ON where clang's 32-bit sanitizer runtimes are
#                    installed and 32-bit programs run natively (a probe built with them runs);
#                    the runtimes cannot start under qemu-i386, so there the 32-bit builds stay
#                    plain and the 64-bit build of the same sources carries the checks.
if(QUIL_X86 AND QUIL_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT DEFINED QUIL_X86_SANITIZE)
  set(x86_sanitize OFF)
  if(NOT QUIL_X86_EMULATOR)
    set(probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/x86-asan-probe)
    file(WRITE ${probe_dir}/probe.cpp
         "#include <vector>\nint main() { std::vector<int> v(4); return sizeof(void *) == 4 && v.size() == 4 ? 0 : 1; }\n")
    try_run(x86_asan_runs x86_asan_compiles ${probe_dir}/build ${probe_dir}/probe.cpp
            COMPILE_DEFINITIONS -m32 -fsanitize=address,undefined
            LINK_OPTIONS -m32 -fsanitize=address,undefined
            RUN_OUTPUT_VARIABLE x86_asan_output)
    if(x86_asan_compiles AND x86_asan_runs EQUAL 0)
      set(x86_sanitize ON)
    endif()
  endif()
  set(QUIL_X86_SANITIZE ${x86_sanitize} CACHE BOOL "Sanitize the 32-bit builds of the sanitizer tree")
  message(STATUS "32-bit builds sanitized: ${QUIL_X86_SANITIZE}")
endif()

# quil_x86_target(<target>): a 32-bit build. It carries the sanitizers only with
# QUIL_X86_SANITIZE (above): else a 32-bit test behaves the same on every machine, emulated or
# not.
#
# It uses 64-bit file offsets and sizes, as the 64-bit build does: else files past 2 GiB cannot be
# opened, and stat and readdir fail with EOVERFLOW on an inode number or directory position that
# does not fit 32 bits. Under qemu-i386 every directory position of ext4 does (the host kernel
# serves a 64-bit caller a 64-bit hash), so every listing of a 32-bit build would stop at once.
function(quil_x86_target target)
  if(QUIL_X86_SANITIZE)
    set(no_sanitize "")
  else()
    set(no_sanitize -fno-sanitize=all)
  endif()
  target_compile_options(${target} PRIVATE -m32 ${no_sanitize})
  target_compile_definitions(${target} PRIVATE _FILE_OFFSET_BITS=64)
  target_link_options(${target} PRIVATE -m32 ${no_sanitize})
  set_target_properties(${target} PROPERTIES QUIL_X86_BUILD ON)
  # clang calls the atomic library for 8-byte atomics it cannot prove 8-byte aligned (32-bit
  # structures align them to 4); gcc inlines them.
  target_link_libraries(${target} PRIVATE $<$<CXX_COMPILER_ID:Clang>:atomic>)
endfunction()

# quil_x86_libs(<out> <libs...>): the 32-bit counterparts of a link list. A library that is a
# target of its own needs a twin ("<name>-x86") unless it is 32-bit itself; header-only targets,
# imported targets and plain names (dl, Threads::Threads) serve both builds.
function(quil_x86_libs out)
  set(mapped "")
  foreach(lib IN LISTS ARGN)
    if(TARGET ${lib})
      get_target_property(libtype ${lib} TYPE)
      get_target_property(imported ${lib} IMPORTED)
      set(x86 OFF)
      if(NOT libtype STREQUAL "INTERFACE_LIBRARY")
        get_target_property(x86 ${lib} QUIL_X86_BUILD)
      endif()
      if(NOT libtype STREQUAL "INTERFACE_LIBRARY" AND NOT imported AND NOT x86)
        if(NOT TARGET ${lib}-x86)
          message(FATAL_ERROR "${lib} has no 32-bit twin ${lib}-x86")
        endif()
        set(lib ${lib}-x86)
      endif()
    elseif(NOT lib MATCHES "^(\\$<|-)")
      # a target of a folder configured later, or a plain library name: decided when generating
      set(lib "$<IF:$<TARGET_EXISTS:${lib}-x86>,${lib}-x86,${lib}>")
    endif()
    list(APPEND mapped ${lib})
  endforeach()
  set(${out} ${mapped} PARENT_SCOPE)
endfunction()

# quil_x86_twin(<target> [TWIN <name>] [LINK <libs...>])
# A 32-bit build of a library from the same sources, include folders, definitions, options and
# link options, named <target>-x86 (or TWIN) with the output name "<output name>-x86". The
# libraries it links are mapped with quil_x86_libs; LINK replaces that list for a library whose
# 64-bit build links something that has no 32-bit build. Nothing happens without QUIL_X86.
function(quil_x86_twin target)
  cmake_parse_arguments(ARG "" "TWIN" "LINK" ${ARGN})
  if(NOT QUIL_X86)
    return()
  endif()
  set(twin ${target}-x86)
  if(ARG_TWIN)
    set(twin ${ARG_TWIN})
  endif()
  get_target_property(type ${target} TYPE)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(absolute "")
  foreach(src IN LISTS sources)
    cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} OUTPUT_VARIABLE src)
    list(APPEND absolute ${src})
  endforeach()
  string(REPLACE "_LIBRARY" "" kind ${type})
  add_library(${twin} ${kind} ${absolute})

  foreach(prop INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS
               INTERFACE_COMPILE_DEFINITIONS COMPILE_OPTIONS INTERFACE_COMPILE_OPTIONS LINK_OPTIONS
               POSITION_INDEPENDENT_CODE CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN LINK_DEPENDS
               BUILD_RPATH BUILD_RPATH_USE_ORIGIN INSTALL_RPATH PREFIX SUFFIX LIBRARY_OUTPUT_DIRECTORY)
    get_target_property(value ${target} ${prop})
    if(NOT value STREQUAL "value-NOTFOUND") # an empty PREFIX counts
      set_property(TARGET ${twin} PROPERTY ${prop} "${value}")
    endif()
  endforeach()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set_target_properties(${twin} PROPERTIES OUTPUT_NAME ${name}-x86)
  quil_x86_target(${twin})

  if(DEFINED ARG_LINK)
    set(libs ${ARG_LINK})
  else()
    get_target_property(libs ${target} LINK_LIBRARIES)
    if(NOT libs)
      set(libs "")
    endif()
  endif()
  quil_x86_libs(libs ${libs})
  # What the 64-bit build passes on to its users, the twin passes on too.
  get_target_property(public ${target} INTERFACE_LINK_LIBRARIES)
  set(private ${libs})
  if(public AND NOT DEFINED ARG_LINK)
    # a static library's private links show as $<LINK_ONLY:...>: the private list has them
    list(FILTER public EXCLUDE REGEX "^\\$<LINK_ONLY:")
    quil_x86_libs(public ${public})
    list(REMOVE_ITEM private ${public})
    target_link_libraries(${twin} PUBLIC ${public})
  endif()
  target_link_libraries(${twin} PRIVATE ${private})
  get_target_property(deps ${target} MANUALLY_ADDED_DEPENDENCIES)
  if(deps)
    add_dependencies(${twin} ${deps})
  endif()
endfunction()

# GoogleTest for the 32-bit test programs (quil_add_gtest X86), built from the sources that
# Debian's googletest package installs, once, on first use.
function(quil_x86_gtest)
  if(TARGET quil-gtest-x86)
    return()
  endif()
  set(src /usr/src/googletest/googletest)
  if(NOT EXISTS ${src}/src/gtest-all.cc)
    message(FATAL_ERROR "The GoogleTest sources are missing (${src}): run scripts/bootstrap")
  endif()
  add_library(quil-gtest-x86 STATIC ${src}/src/gtest-all.cc)
  target_include_directories(quil-gtest-x86 SYSTEM PUBLIC ${src}/include PRIVATE ${src})
  target_link_libraries(quil-gtest-x86 PUBLIC Threads::Threads)
  add_library(quil-gtest-main-x86 STATIC ${src}/src/gtest_main.cc)
  target_link_libraries(quil-gtest-main-x86 PUBLIC quil-gtest-x86)
  foreach(lib quil-gtest-x86 quil-gtest-main-x86)
    set_target_properties(${lib} PROPERTIES UNITY_BUILD OFF)
    quil_x86_target(${lib})
  endforeach()
endfunction()
