# cmake --install puts the LADSPA module and the LV2 bundle in place under a
# scratch prefix, lv2ls finds the plugin there, and `make uninstall` removes
# every file the install wrote.
set(prefix ${SCRATCH}/prefix)
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
endif()
foreach(file lib/ladspa/murmex.so lib/lv2/murmex.lv2/murmex.so lib/lv2/murmex.lv2/manifest.ttl
             lib/lv2/murmex.lv2/murmex.ttl)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LV2_PATH=${prefix}/lib/lv2 ${LV2LS}
  OUTPUT_VARIABLE listed RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT listed STREQUAL "urn:murmex:murmex\n")
  message(FATAL_ERROR "lv2ls on the installed bundle lists (${rc}):\n${listed}")
endif()
if(MAKE AND SOURCE)
  execute_process(COMMAND ${MAKE} -s -C ${SOURCE} uninstall BUILD=${BUILD}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  file(GLOB_RECURSE left LIST_DIRECTORIES false ${prefix}/*)
  if(NOT rc EQUAL 0 OR left)
    message(FATAL_ERROR "make uninstall (${rc}) left:\n${left}\n${out}${err}")
  endif()
endif()
file(REMOVE_RECURSE ${SCRATCH})
