# cmake -DCOMMAND=<program;args> -DEXPECT=<regex> -P RunAndMatch.cmake
# Passes when the program exits with 0 AND its standard output matches EXPECT
# (a regex alone would let a crash or a sanitizer report pass).
execute_process(COMMAND ${COMMAND} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
message("${out}${err}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "exit status ${rc}")
endif()
if(NOT out MATCHES "${EXPECT}")
  message(FATAL_ERROR "output does not match: ${EXPECT}")
endif()
