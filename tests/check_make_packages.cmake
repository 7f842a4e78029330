# `make -n TARGET` prints the package lists each target would install from;
# nothing is installed or built.
function(dry_run target result)
  execute_process(COMMAND ${MAKE} -n -C ${SOURCE} ${target} BUILD=/nonexistent
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "make -n ${target} failed (${rc}):\n${out}${err}")
  endif()
  set(${result} "${out}" PARENT_SCOPE)
endfunction()

foreach(target test test-sanitize demo)
  dry_run(${target} commands)
  if(commands MATCHES "clang")
    message(FATAL_ERROR "make ${target} would install Clang or its runtimes:\n${commands}")
  endif()
endforeach()

dry_run(fuzz commands)
if(NOT commands MATCHES "for p in clang;" OR NOT commands MATCHES "clang-runtime-package\\.sh")
  message(FATAL_ERROR "make fuzz does not install Clang and the runtime package it finds:\n${commands}")
endif()
# A package name with a version in it breaks on the next Debian release.
if(commands MATCHES "libclang-rt-[0-9]")
  message(FATAL_ERROR "make fuzz names a versioned runtime package:\n${commands}")
endif()
