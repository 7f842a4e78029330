# cmake --install puts the LADSPA module and the LV2 bundle in place under a
# scratch prefix, lv2ls finds the plugin there, and `make uninstall` removes
# every file and every folder the install made. Installed a second time into
# a prefix where some folders and a file of someone else's exist already,
# uninstall leaves exactly those.
set(prefix ${SCRATCH}/prefix)
file(REMOVE_RECURSE ${SCRATCH})

# Everything below `prefix` (files and folders), relative to it.
function(entries_below prefix result)
  file(GLOB_RECURSE found LIST_DIRECTORIES true RELATIVE ${prefix} ${prefix}/*)
  list(SORT found)
  set(${result} "${found}" PARENT_SCOPE)
endfunction()

function(install_into prefix)
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}${err}")
  endif()
endfunction()

function(uninstall)
  execute_process(COMMAND ${MAKE} -s -C ${SOURCE} uninstall BUILD=${BUILD}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "make uninstall failed (${rc}):\n${out}${err}")
  endif()
endfunction()

install_into(${prefix})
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
  uninstall()
  if(EXISTS ${prefix})
    entries_below(${prefix} left)
    message(FATAL_ERROR "make uninstall left the prefix the install made, holding: ${left}")
  endif()

  # Folders that were there before, one holding a file that is not ours.
  file(MAKE_DIRECTORY ${prefix}/bin ${prefix}/lib/lv2)
  file(WRITE ${prefix}/lib/other.txt "someone else's\n")
  install_into(${prefix})
  uninstall()
  entries_below(${prefix} left)
  if(NOT left STREQUAL "bin;lib;lib/lv2;lib/other.txt")
    message(FATAL_ERROR "make uninstall should leave the folders that were there before, left: ${left}")
  endif()
  # lilv complains about every folder on LV2_PATH that looks like a bundle
  # and is not one; nothing of the kind is left.
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LV2_PATH=${prefix}/lib/lv2 ${LV2LS}
    OUTPUT_VARIABLE listed ERROR_VARIABLE complaints RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT listed STREQUAL "" OR NOT complaints STREQUAL "")
    message(FATAL_ERROR "lv2ls after uninstall (${rc}): ${listed}${complaints}")
  endif()
endif()
file(REMOVE_RECURSE ${SCRATCH})
