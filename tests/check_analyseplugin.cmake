# analyseplugin (from the LADSPA SDK) must report the port table exactly.
execute_process(COMMAND ${ANALYSEPLUGIN} ${PLUGIN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "analyseplugin failed (${rc}): ${err}")
endif()
file(READ ${EXPECTED} expected)
if(NOT out STREQUAL expected)
  message(FATAL_ERROR "analyseplugin reports:\n${out}\nexpected:\n${expected}")
endif()
