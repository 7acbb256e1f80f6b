# SPDX-License-Identifier: Apache-2.0
# Renders each manual page with every groff warning on, and fails on any warning:
#   cmake -DGROFF=groff -DPAGES=a.8,b.1 -DMAN_DIR=build/man -P check_manual.cmake
# A page's .TH holds no date of the build either: two builds of one commit must give the same
# pages, and so the same release archives.
if(NOT GROFF)
  message(FATAL_ERROR "groff not found (Debian: groff-base); it renders the manual pages")
endif()
string(REPLACE "," ";" pages "${PAGES}")
string(TIMESTAMP year "%Y" UTC)
string(TIMESTAMP month "%B" UTC)
string(TIMESTAMP day "%Y-%m-%d" UTC)
foreach(page IN LISTS pages)
  set(file "${MAN_DIR}/${page}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8
                          ${GROFF} -ww -man -Tutf8 -z "${file}"
                  RESULT_VARIABLE status ERROR_VARIABLE warnings)
  if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
    message(FATAL_ERROR "${page} does not render cleanly (status ${status}):\n${warnings}")
  endif()
  file(STRINGS "${file}" title REGEX "^\\.TH ")
  if(NOT title MATCHES "^\\.TH [^ ]+ [1-8] ")
    message(FATAL_ERROR "${page} has no title line naming its section: '${title}'")
  endif()
  if(title MATCHES "${day}|${month} ${year}|\"${year}")
    message(FATAL_ERROR "${page} carries the build date in its title line: '${title}'")
  endif()
  message("${page}: renders without warnings; ${title}")
endforeach()
