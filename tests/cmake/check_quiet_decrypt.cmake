# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.20)
# The shared decrypt room says what went wrong as values and never prints by itself: the
# device and the engineers' tools decide where and when each line is told, and only the
# failure writer in src/system prints. Fails listing every printing call in src/decrypt's
# code (tests aside). Run with -DSOURCE_DIR=<project>.
set(printing_calls printf fprintf vprintf vfprintf dprintf puts fputs putchar putc fputc fwrite
    perror ERR_print_errors_fp)
string(JOIN "|" alternatives ${printing_calls})
set(call_pattern "(^|[^A-Za-z0-9_])(${alternatives})[ \t]*\\(")
# The standard streams by iostream, or by descriptor.
set(stream_pattern "(^|[^A-Za-z0-9_])(cout|cerr|clog)[ \t]*<<")
set(descriptor_pattern "(^|[^A-Za-z0-9_])write[ \t]*\\([ \t]*(1|2|STDOUT_FILENO|STDERR_FILENO)[ \t]*,")

file(GLOB sources "${SOURCE_DIR}/src/decrypt/*.h" "${SOURCE_DIR}/src/decrypt/*.cc")
list(FILTER sources EXCLUDE REGEX "_test\\.cc$")
set(faults "")
foreach(source IN LISTS sources)
  # One list element per line: the code's own semicolons are escaped first.
  file(READ "${source}" text)
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(line MATCHES "${call_pattern}" OR line MATCHES "${stream_pattern}"
       OR line MATCHES "${descriptor_pattern}")
      file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
      string(APPEND faults "${shown}:${number} prints by itself: ${line}\n")
    endif()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "${faults}")
endif()
