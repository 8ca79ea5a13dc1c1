# The programs folder, <build>/programs/: the programs and modules laid out as an installation,
# so that the server starts front ends from its own folder and a program finds the modules it
# loads by bare name beside itself. The target quil-programs stages it; each component names
# what it adds with quil_stage_programs.
set(QUIL_PROGRAMS_DIR ${CMAKE_BINARY_DIR}/programs)
# QUIL_PLACE <file>... <dest>: the command that puts build outputs into another folder (as hard
# links where it can: see cmake/quil-place). Every staging step of the tree uses it.
set(QUIL_PLACE sh ${CMAKE_SOURCE_DIR}/cmake/quil-place)
add_custom_target(quil-programs)

# quil_stage_programs(<target>...): places each target's file into the programs folder whenever
# quil-programs is built.
function(quil_stage_programs)
  foreach(target IN LISTS ARGN)
    add_custom_target(quil-programs-${target}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${QUIL_PROGRAMS_DIR}
      COMMAND ${QUIL_PLACE} $<TARGET_FILE:${target}> ${QUIL_PROGRAMS_DIR}/
      VERBATIM)
    add_dependencies(quil-programs-${target} ${target})
    add_dependencies(quil-programs quil-programs-${target})
  endforeach()
endfunction()
