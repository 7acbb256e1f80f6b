# SPDX-License-Identifier: Apache-2.0
cmake_minimum_required(VERSION 3.20)
# A quiet room says what went wrong as values and never prints by itself: the device and the
# engineers' commands decide where and when each line is told, and only the failure writer in
# src/system and the commands print. Judged by the object files rather than the source text,
# so that a call through a helper counts as much as a call of the C library's own: an object
# prints when it uses a printing function of the C library, of iostream or of the crypto
# library, or any function defined by an object that prints, in any of the archives given.
# Fails listing each printing object of the checked archives, but for those allowed to print,
# and what it uses to print.
# Run with -DNM=<nm> -DARCHIVES=<every archive, ':'-separated> -DCHECKED=<the archives that
# must not print, ':'-separated> -DSOURCE_DIR=<project> -DROOM=<the checked sources' folder,
# such as src/decrypt> and, optionally, -DALLOWED=<the sources whose objects print, such as
# keytool.cc, ':'-separated> and -DQUIET_ENTRIES=<the functions of fwdecrypt's namespace that
# the allowed objects define and the rooms below may call, since they print nothing, such as
# takes_option, ':'-separated>.
set(printing_symbols printf fprintf vprintf vfprintf dprintf vdprintf puts fputs putchar putc
    fputc fwrite perror __printf_chk __fprintf_chk __vprintf_chk __vfprintf_chk __dprintf_chk
    fputs_unlocked fwrite_unlocked fputc_unlocked putc_unlocked putchar_unlocked _IO_putc
    ERR_print_errors_fp _ZSt4cout _ZSt4cerr _ZSt4clog
    # What writes standard error without a stdio call of the caller's: the BSD and GNU warning
    # and error functions, and the signal describers.
    warn warnx vwarn vwarnx err errx verr verrx error error_at_line psignal psiginfo
    # The wide-character forms of the above, and a crypto library stream made on a standard
    # stream or descriptor.
    fputws fputwc putwc putwchar wprintf fwprintf vwprintf vfwprintf __wprintf_chk
    __fwprintf_chk __vwprintf_chk __vfwprintf_chk __vdprintf_chk BIO_new_fp BIO_new_fd
    BIO_dump_fp BIO_dump_indent_fp)

string(REPLACE ":" ";" ARCHIVES "${ARCHIVES}")
string(REPLACE ":" ";" CHECKED "${CHECKED}")
string(REPLACE ":" ";" ALLOWED "${ALLOWED}")
string(REPLACE ":" ";" QUIET_ENTRIES "${QUIET_ENTRIES}")

# Whether symbol is one of the quiet entries: a function of the namespace, by its mangled name.
function(is_quiet_entry symbol result)
  set(${result} FALSE PARENT_SCOPE)
  foreach(entry IN LISTS QUIET_ENTRIES)
    string(LENGTH "${entry}" length)
    if(symbol MATCHES "^_ZN9fwdecrypt${length}${entry}E")
      set(${result} TRUE PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# For each archive member: <id>_defined and <id>_used, the symbols it defines and uses.
set(objects "")
foreach(archive IN LISTS ARCHIVES)
  execute_process(COMMAND ${NM} -A -P ${archive} OUTPUT_VARIABLE listing RESULT_VARIABLE status
                  ERROR_QUIET)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} could not list ${archive}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^(.*)\\[([^]]+)\\]: ([^ ]+) ([A-Za-z])")
      continue()
    endif()
    set(member_archive "${CMAKE_MATCH_1}")
    get_filename_component(room "${CMAKE_MATCH_1}" NAME_WE)
    set(object "${room}/${CMAKE_MATCH_2}")
    string(MAKE_C_IDENTIFIER "${object}" id)
    set(symbol "${CMAKE_MATCH_3}")
    set(type "${CMAKE_MATCH_4}")
    if(NOT object IN_LIST objects)
      list(APPEND objects "${object}")
      set(${id}_defined "")
      set(${id}_used "")
      set(${id}_archive "${member_archive}")
    endif()
    # Strong definitions only: a weak one (an inline function, a template) is compiled into
    # each object that uses it, its own calls with it.
    if(type STREQUAL "U")
      list(APPEND ${id}_used "${symbol}")
    elseif(type MATCHES "[TDRB]")
      list(APPEND ${id}_defined "${symbol}")
    endif()
  endforeach()
endforeach()
if(NOT objects)
  message(FATAL_ERROR "no object listed in ${ARCHIVES}")
endif()

# An allowed object prints its own words (by whatever means: the progress line writes the
# terminal by descriptor), and a call of any function it defines counts as a print, but for
# the quiet entries named (the command line's rules, say): a room below that calls the
# progress line or the commands' writer prints through them.
foreach(object IN LISTS objects)
  string(REGEX REPLACE "^.*/|[.]o$" "" source "${object}")
  if(source IN_LIST ALLOWED)
    string(MAKE_C_IDENTIFIER "${object}" id)
    foreach(symbol IN LISTS ${id}_defined)
      is_quiet_entry("${symbol}" quiet)
      if(NOT quiet)
        list(APPEND printing_symbols "${symbol}")
      endif()
    endforeach()
  endif()
endforeach()

# Until no more is found: an object that uses a printing symbol prints, and what it defines
# prints too.
set(printing_objects "")
set(growing TRUE)
while(growing)
  set(growing FALSE)
  foreach(object IN LISTS objects)
    if(object IN_LIST printing_objects)
      continue()
    endif()
    string(MAKE_C_IDENTIFIER "${object}" id)
    set(${id}_prints "")
    foreach(symbol IN LISTS ${id}_used)
      if(symbol IN_LIST printing_symbols)
        list(APPEND ${id}_prints "${symbol}")
      endif()
    endforeach()
    if(${id}_prints)
      list(APPEND printing_objects "${object}")
      string(REGEX REPLACE "^.*/|[.]o$" "" source "${object}")
      if(NOT source IN_LIST ALLOWED)
        list(APPEND printing_symbols ${${id}_defined})
      endif()
      set(growing TRUE)
    endif()
  endforeach()
endwhile()

set(faults "")
foreach(object IN LISTS printing_objects)
  string(MAKE_C_IDENTIFIER "${object}" id)
  string(REGEX REPLACE "^.*/|[.]o$" "" source "${object}")
  if(${id}_archive IN_LIST CHECKED AND NOT source IN_LIST ALLOWED)
    list(JOIN ${id}_prints " " shown)
    string(APPEND faults "${object} prints: it uses ${shown}\n")
  endif()
endforeach()

# A write to the standard streams by descriptor names no symbol of its own: the source says it,
# a whole write's too (system/full_io.h).
set(descriptor_pattern
    "(^|[^A-Za-z0-9_])(write|write_full)[ \t]*\\([ \t]*(1|2|STDOUT_FILENO|STDERR_FILENO)[ \t]*,")
file(GLOB sources "${SOURCE_DIR}/${ROOM}/*.h" "${SOURCE_DIR}/${ROOM}/*.cc")
list(FILTER sources EXCLUDE REGEX "_test\\.cc$")
foreach(source IN LISTS sources)
  get_filename_component(name "${source}" NAME)
  if(name IN_LIST ALLOWED)
    continue()
  endif()
  file(STRINGS "${source}" writes REGEX "${descriptor_pattern}")
  foreach(line IN LISTS writes)
    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
    string(APPEND faults "${shown} writes to a standard stream: ${line}\n")
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "${faults}")
endif()
