# SPDX-License-Identifier: Apache-2.0
# Installs a build into a scratch DESTDIR with --strip and checks what lands there:
#   cmake -DBUILD_DIR=build -DWORK=dir -DSBIN=fwdecrypt -DBIN=a,b -DREADELF=readelf
#         -DMANDIR=share/man -DDOCDIR=share/doc/fwdecrypt
#         [-DCOMPLETIONS=share/bash-completion/completions] -P check_install.cmake
# Exactly the executables, in sbin and bin under the prefix, executable and without symbols,
# a manual page for each (section 8 for the device tool, section 1 for the others), a bash
# completion for each of the others where the build makes them (COMPLETIONS names their
# directory), and the project's licence. The device component alone gives the device tool,
# its page and the licence, as a device's root takes it; the host component alone the rest
# (the completions among it) and the licence.

# install_exactly(WHAT EXPECTED... ARGS...): cmake --install with ARGS (after the word ARGS)
# into WORK, emptied first, lands exactly EXPECTED there; WHAT names the run in a failure.
function(install_exactly what)
  cmake_parse_arguments(PARSE_ARGV 1 run "" "" "ARGS")
  set(wanted ${run_UNPARSED_ARGUMENTS})
  file(REMOVE_RECURSE "${WORK}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${WORK}
                          ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr ${run_ARGS}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install ${run_ARGS} failed: ${status}")
  endif()
  list(SORT wanted)
  file(GLOB_RECURSE got LIST_DIRECTORIES false RELATIVE "${WORK}" "${WORK}/*")
  list(SORT got)
  if(NOT got STREQUAL wanted)
    message(FATAL_ERROR "${what} installed: '${got}'\nexpected: '${wanted}'")
  endif()
endfunction()

string(REPLACE "," ";" bin_tools "${BIN}")
set(executables "usr/sbin/${SBIN}")
set(pages "usr/${MANDIR}/man8/${SBIN}.8")
foreach(tool IN LISTS bin_tools)
  list(APPEND executables "usr/bin/${tool}")
  list(APPEND pages "usr/${MANDIR}/man1/${tool}.1")
  if(COMPLETIONS)
    list(APPEND pages "usr/${COMPLETIONS}/${tool}")
  endif()
endforeach()
set(expected ${executables} ${pages} "usr/${DOCDIR}/LICENSE")
install_exactly("the build" ${expected} ARGS --strip)

foreach(file IN LISTS pages)
  execute_process(COMMAND test -x "${WORK}/${file}" RESULT_VARIABLE status)
  if(status EQUAL 0)
    message(FATAL_ERROR "${file} is executable")
  endif()
endforeach()

foreach(file IN LISTS executables)
  execute_process(COMMAND test -x "${WORK}/${file}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${file} is not executable")
  endif()
  execute_process(COMMAND ${READELF} -S -W "${WORK}/${file}" OUTPUT_VARIABLE sections
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR sections MATCHES "\\.symtab|\\.debug_")
    message(FATAL_ERROR "${file} is not stripped:\n${sections}")
  endif()
endforeach()

set(device_expected "usr/sbin/${SBIN}" "usr/${MANDIR}/man8/${SBIN}.8" "usr/${DOCDIR}/LICENSE")
install_exactly("component device" ${device_expected} ARGS --component device)
# The host component has the rest, the completions among it, and the licence too.
set(host_expected ${expected})
list(REMOVE_ITEM host_expected "usr/sbin/${SBIN}" "usr/${MANDIR}/man8/${SBIN}.8")
install_exactly("component host" ${host_expected} ARGS --component host)
file(REMOVE_RECURSE "${WORK}")
message("installed and stripped: ${expected}; component device: ${device_expected}; "
        "component host: ${host_expected}")
