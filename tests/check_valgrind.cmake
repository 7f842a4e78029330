# Memcheck over the module's life in a host, once with one load and once with
# twenty load/run/unload cycles: both clean, and the memory still in use at
# exit (FFTW's and the loader's, see valgrind.supp) no larger after twenty.
set(in_use "")
foreach(cycles 0 19)
  execute_process(
    COMMAND ${VALGRIND} --error-exitcode=1 --leak-check=full --show-leak-kinds=all --errors-for-leak-kinds=all
            --suppressions=${SUPPRESSIONS} ${HOST} ${cycles}
    RESULT_VARIABLE rc ERROR_VARIABLE report OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "valgrind with ${cycles} extra cycles:\n${report}")
  endif()
  string(REGEX MATCH "in use at exit: ([0-9,]+) bytes" found "${report}")
  list(APPEND in_use "${CMAKE_MATCH_1}")
endforeach()
list(GET in_use 0 one)
list(GET in_use 1 twenty)
string(REPLACE "," "" one_bytes "${one}")
string(REPLACE "," "" twenty_bytes "${twenty}")
if(twenty_bytes GREATER one_bytes)
  message(FATAL_ERROR "in use at exit: ${one} bytes after one load, ${twenty} after twenty cycles")
endif()
message(STATUS "in use at exit: ${one} bytes after one load, ${twenty} after twenty cycles")
