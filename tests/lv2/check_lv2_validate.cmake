# lv2_validate (lv2-dev, through sord_validate) accepts the bundle's Turtle
# against the installed LV2 vocabularies with no error and no warning.
execute_process(COMMAND ${LV2_VALIDATE} ${BUNDLE}/manifest.ttl ${BUNDLE}/murmex.ttl
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
set(report "${out}${err}")
string(TOLOWER "${report}" lowered)
if(NOT rc EQUAL 0 OR lowered MATCHES "error: |warning: ")
  message(FATAL_ERROR "lv2_validate (${rc}):\n${report}")
endif()
message(STATUS "${report}")
