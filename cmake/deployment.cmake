# SPDX-License-Identifier: Apache-2.0
# Checks of the deployment data that goes into the tool's shell command lines.

# Fails the configuration unless the list in VAR holds exactly COUNT names, each made of
# letters, digits, '.', '_' and '-' only, not starting with '-' (it would read as an option)
# and not "." or "..".
function(fwdecrypt_check_names var count)
  set(names "${${var}}")
  list(LENGTH names actual)
  if(NOT actual EQUAL count)
    message(FATAL_ERROR "${var} must hold ${count} name(s), separated by ';': it holds ${actual} ('${names}')")
  endif()
  foreach(name IN LISTS names)
    if(NOT name MATCHES "^[A-Za-z0-9._][A-Za-z0-9._-]*$" OR name STREQUAL "." OR name STREQUAL "..")
      message(FATAL_ERROR "${var}: '${name}' is not a plain process or service name "
                          "(letters, digits, '.', '_' and '-' only, not starting with '-')")
    endif()
  endforeach()
endfunction()

# Sets OUT to the names of the list in VAR as a C initializer: "a", "b", ...
function(fwdecrypt_c_initializer var out)
  set(names "${${var}}")
  list(TRANSFORM names PREPEND "\"")
  list(TRANSFORM names APPEND "\"")
  list(JOIN names ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()
