# Helpers for the 3D libraries: their export lists, the stream units, and 32-bit twins.

# The dispatch and option helpers each kind of 3D library carries and exports (cached, so
# that the libraries of every folder see them).
set(QUIL_GL_HELPERS_driver
  crSPUCopyDispatchTable crSPUFindFunction crSPUGetEnumIndex crSPUInitDispatch
  crSPUInitDispatchNops crSPUInitDispatchTable crSPUSetDefaultParams
  crSPULoad crSPULoadChain crSPUUnloadChain CACHE INTERNAL "")
set(QUIL_GL_HELPERS_feedback
  crSPUChangeDispatch crSPUChangeInterface crSPUCopyDispatchTable crSPUFindFunction
  crSPUGetEnumIndex crSPUInitDispatch crSPUInitDispatchNops crSPUInitDispatchTable
  crSPUSetDefaultParams CACHE INTERNAL "")
set(QUIL_GL_HELPERS_pack
  crSPUCopyDispatchTable crSPUGetEnumIndex crSPUInitDispatchTable crSPUSetDefaultParams CACHE INTERNAL "")
set(QUIL_GL_HELPERS_array ${QUIL_GL_HELPERS_pack} CACHE INTERNAL "")

# The pack, feedback and array units each carry their own copy of the state tracker and export
# its entry points, listed beside the tracker.
set(quil_gl_state_exports ${CMAKE_CURRENT_LIST_DIR}/../state_tracker/state_exports.txt)
file(STRINGS ${quil_gl_state_exports} quil_gl_state_names REGEX "^crState")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${quil_gl_state_exports})
set(QUIL_GL_STATE_KINDS feedback pack array CACHE INTERNAL "")
foreach(kind IN LISTS QUIL_GL_STATE_KINDS)
  set(QUIL_GL_HELPERS_${kind} ${QUIL_GL_HELPERS_${kind}} ${quil_gl_state_names} CACHE INTERNAL "")
endforeach()

# quil_gl_library(<target> [HELPERS driver|feedback|pack|array] [EXPORTS <symbols...>])
# Builds the library into the folder of the 3D libraries and exports exactly the helpers of
# its kind (linked in from the helper library, its 32-bit build for a library that
# quil_x86_target made 32-bit first) and the given symbols, through a version script.
function(quil_gl_library target)
  cmake_parse_arguments(ARG "" "HELPERS" "EXPORTS" ${ARGN})
  set(symbols ${ARG_EXPORTS})
  if(ARG_HELPERS)
    if(NOT DEFINED QUIL_GL_HELPERS_${ARG_HELPERS})
      message(FATAL_ERROR "quil_gl_library: no helper set '${ARG_HELPERS}'")
    endif()
    get_target_property(x86 ${target} QUIL_X86_BUILD)
    if(x86)
      target_link_libraries(${target} PRIVATE QuilOGLspuload-x86)
    else()
      target_link_libraries(${target} PRIVATE QuilOGLspuload)
    endif()
    if(ARG_HELPERS IN_LIST QUIL_GL_STATE_KINDS)
      target_link_libraries(${target} PRIVATE QuilOGLstate)
    endif()
    foreach(sym IN LISTS QUIL_GL_HELPERS_${ARG_HELPERS})
      # The helpers sit in a static library: pull each one in, or it could not be exported.
      target_link_options(${target} PRIVATE "LINKER:--undefined=${sym}")
      list(APPEND symbols ${sym})
    endforeach()
  endif()
  list(JOIN symbols ";\n    " globals)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(CONFIGURE OUTPUT ${map} CONTENT "{\n  global:\n    ${globals};\n  local:\n    *;\n};\n")
  target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  # All 3D libraries share one folder, which their run path names relative to themselves.
  set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${QUIL_GL_LIBRARY_DIR}
                                             BUILD_RPATH_USE_ORIGIN ON)
endfunction()

# quil_gl_unit(<target> <unit name> SOURCES <files...> [LIBS <libs...>]
#              [HELPERS <kind>] [EXPORTS <symbols...>])
# A stream unit: the library "QuilOGL<unit name>spu.so" that the loader opens by name. It
# exports SPULoad and, where given, its helper set and further symbols.
function(quil_gl_unit target unit)
  cmake_parse_arguments(ARG "" "HELPERS" "SOURCES;LIBS;EXPORTS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE QuilOGLspuHeaders QuilOGLcrutil ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME QuilOGL${unit}spu SUFFIX .so)
  quil_gl_library(${target} HELPERS ${ARG_HELPERS} EXPORTS SPULoad ${ARG_EXPORTS})
endfunction()

# quil_gl_x86_twin(<target> <twin>)
# The 32-bit twin of a 3D library (quil_x86_twin, cmake/QuilX86.cmake), built after the
# generated sources it shares with the 64-bit build.
function(quil_gl_x86_twin target twin)
  quil_x86_twin(${target} TWIN ${twin})
  if(TARGET ${twin} AND TARGET QuilOGLGenerated)
    add_dependencies(${twin} QuilOGLGenerated)
  endif()
endfunction()
