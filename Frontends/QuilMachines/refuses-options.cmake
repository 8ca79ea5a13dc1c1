# QuilMachines refuses every other option, a second name and a name that is not UTF-8 with exit
# code 2, without starting the server: a home and a registry that cannot exist would make any call
# fail otherwise.
set(ENV{QUIL_USER_HOME} /nonexistent/quil-home)
set(ENV{QUIL_COM_REGISTRY} /nonexistent/quil-registry)
foreach(args "--hlep" "-x" "Demo;--help")
  execute_process(COMMAND ${PROGRAM} ${args} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 2 OR NOT err MATCHES "does not begin with")
    message(FATAL_ERROR "QuilMachines ${args}: exit ${rc}, \"${out}\" \"${err}\"")
  endif()
endforeach()
# A name that is not UTF-8 is refused the same way, saying so (it once ended the client by the
# string conversion's exception).
string(ASCII 255 byteFF)
string(ASCII 195 byteC3)
foreach(name "a${byteFF}b" "Bad${byteC3}")
  execute_process(COMMAND ${PROGRAM} ${name} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 2 OR NOT err STREQUAL "QuilMachines: the machine name is not UTF-8 text (E_INVALIDARG)\n")
    message(FATAL_ERROR "QuilMachines with a name of bytes: exit ${rc}, \"${out}\" \"${err}\"")
  endif()
endforeach()
