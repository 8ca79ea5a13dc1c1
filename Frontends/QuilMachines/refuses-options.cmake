# QuilMachines refuses every other option and a second name with exit code 2, without starting
# the server: a home and a registry that cannot exist would make any call fail otherwise.
set(ENV{QUIL_USER_HOME} /nonexistent/quil-home)
set(ENV{QUIL_COM_REGISTRY} /nonexistent/quil-registry)
foreach(args "--hlep" "-x" "Demo;--help")
  execute_process(COMMAND ${PROGRAM} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "does not begin with")
    message(FATAL_ERROR "QuilMachines ${args}: exit ${rc}, \"${out}\" \"${err}\"")
  endif()
endforeach()
