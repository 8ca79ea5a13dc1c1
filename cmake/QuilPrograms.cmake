# The programs folder, <build>/programs/: the programs and modules laid out as an installation,
# so that the server starts front ends from its own folder and a program finds the modules it
# loads by bare name beside itself. The target quil-programs stages it; each component names
# what it adds with quil_stage_programs.
set(QUIL_PROGRAMS_DIR ${CMAKE_BINARY_DIR}/programs)
# QUIL_PLACE <file>... <dest>: the command that puts build outputs into another folder (as hard
# links where it can: see cmake/quil-place). Every staging step of the tree uses it.
set(QUIL_PLACE sh ${CMAKE_SOURCE_DIR}/cmake/quil-place)
add_custom_target(quil-programs)

# quil_stage_programs(<target>...): places each target's file into the programs folder when
# quil-programs is built and the file is new or changed since it was placed (a hard link keeps
# the file's time, so an unchanged file is not placed again).
function(quil_stage_programs)
  foreach(target IN LISTS ARGN)
    # The file's name as the build gives it (an output may not name it through the target).
    get_target_property(type ${target} TYPE)
    get_target_property(name ${target} OUTPUT_NAME)
    if(NOT name)
      set(name ${target})
    endif()
    if(NOT type STREQUAL "EXECUTABLE")
      get_target_property(prefix ${target} PREFIX)
      get_target_property(suffix ${target} SUFFIX)
      if(prefix STREQUAL "prefix-NOTFOUND")
        set(prefix ${CMAKE_SHARED_LIBRARY_PREFIX})
      endif()
      if(suffix STREQUAL "suffix-NOTFOUND")
        set(suffix ${CMAKE_SHARED_LIBRARY_SUFFIX})
      endif()
      set(name ${prefix}${name}${suffix})
    endif()
    set(staged "${QUIL_PROGRAMS_DIR}/${name}")
    add_custom_command(OUTPUT ${staged}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${QUIL_PROGRAMS_DIR}
      COMMAND ${QUIL_PLACE} $<TARGET_FILE:${target}> ${QUIL_PROGRAMS_DIR}/
      DEPENDS ${target} $<TARGET_FILE:${target}>
      VERBATIM)
    add_custom_target(quil-programs-${target} DEPENDS ${staged})
    add_dependencies(quil-programs quil-programs-${target})
  endforeach()
endfunction()
