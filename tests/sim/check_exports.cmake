# Compares the library's exported functions with the contract's list.
# Usage: cmake -DLIBRARY=<libquarn.so> -DCONTRACT=<quarn_api.h> -P check_exports.cmake
find_program(NM nm REQUIRED)
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()

file(READ ${CONTRACT} header)
# Only the list itself: from its #define to the first type declared from it.
string(FIND "${header}" "#define QUARN_API_FUNCTIONS(X)" begin)
string(FIND "${header}" "#define QUARN_DECLARE_FUNCTION_TYPE" end)
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${header}" ${begin} ${length} header)
string(REGEX MATCHALL "X\\(([A-Za-z]+)," entries "${header}")
set(expected "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "X\\(([A-Za-z]+)," "_\\1" name "${entry}")
  list(APPEND expected ${name})
endforeach()
list(LENGTH expected count)
if(NOT count EQUAL 35)
  message(FATAL_ERROR "expected 35 functions in the contract, read ${count}")
endif()

set(missing "")
foreach(name IN LISTS expected)
  # A defined function: "<address> T <name>" on its own line.
  if(NOT symbols MATCHES "[0-9a-f]+ T ${name}\n")
    list(APPEND missing ${name})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not exported by ${LIBRARY}: ${missing}")
endif()
message(STATUS "all ${count} contract functions exported")
