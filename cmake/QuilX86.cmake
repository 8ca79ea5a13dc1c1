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

# quil_x86_target(<target>): a 32-bit build. It is never instrumented: the sanitizer runtimes
# cannot start under the emulator, and the 64-bit build of the same sources carries the checks,
# so that a 32-bit test behaves the same on every machine.
function(quil_x86_target target)
  target_compile_options(${target} PRIVATE -m32 -fno-sanitize=all)
  target_link_options(${target} PRIVATE -m32 -fno-sanitize=all)
endfunction()
