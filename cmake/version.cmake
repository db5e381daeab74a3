# The firmware's version, by one rule for every build and for releases:
#   a tag on or before the commit:  git describe --tags --dirty, a leading "v" dropped
#                                   (v0.1.0 -> 0.1.0, 0.1.0-3-gabc1234, 0.1.0-dirty)
#   no tag yet:                     0.0.0-<short hash>, with -dirty for uncommitted changes
#   no git work tree:               0.0.0-unknown
#   VERSION given:                  that, as it stands (the release passes its one version
#                                   to both of its builds, which are copies outside git)
#
#   cmake -DSOURCE_DIR=<tree> [-DVERSION=<v>] -DPRINT=ON -P version.cmake
#       prints the version (the release script takes it from here)
#   cmake -DSOURCE_DIR=<tree> [-DVERSION=<v>] -DTEMPLATE=<in> -DOUTPUT=<cpp> -P version.cmake
#       writes the image's version record; the file is left alone when unchanged, so an
#       unchanged version recompiles nothing
cmake_minimum_required(VERSION 3.25)

# The record in flash: "amp_controller " + version + NUL, zero-padded to a fixed
# size so that no version moves the code behind it.
set(record_prefix "amp_controller ")
set(record_size 48)

if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "version: SOURCE_DIR not given")
endif()

if(NOT VERSION)
  find_program(GIT_EXECUTABLE git)
  set(VERSION 0.0.0-unknown)
  if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} rev-parse --is-inside-work-tree
                    OUTPUT_QUIET ERROR_QUIET RESULT_VARIABLE not_in_git)
    if(NOT not_in_git)
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} describe --tags --dirty
                      OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE
                      ERROR_QUIET RESULT_VARIABLE no_tag)
      if(NOT no_tag)
        string(REGEX REPLACE "^v([0-9])" "\\1" VERSION "${described}")
      else()
        execute_process(COMMAND ${GIT_EXECUTABLE} -C ${SOURCE_DIR} describe --always --dirty
                        OUTPUT_VARIABLE described OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        set(VERSION "0.0.0-${described}")
      endif()
    endif()
  endif()
endif()

# The version goes into a C++ string literal and into file names: letters,
# digits and . + _ - only.
if(NOT VERSION MATCHES "^[0-9A-Za-z][0-9A-Za-z.+_-]*$")
  message(FATAL_ERROR "version: '${VERSION}' has characters other than letters, digits and . + _ -")
endif()
string(LENGTH "${record_prefix}${VERSION}" text_length)
if(NOT text_length LESS record_size)
  string(LENGTH "${record_prefix}" prefix_length)
  math(EXPR room "${record_size} - 1 - ${prefix_length}")
  message(FATAL_ERROR "version: '${VERSION}' is longer than the record's ${room} characters")
endif()

if(PRINT)
  # On standard output (message() writes to standard error).
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${VERSION}")
  return()
endif()
foreach(var TEMPLATE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "version: ${var} not given")
  endif()
endforeach()
set(AMP_VERSION_TEXT "${record_prefix}${VERSION}")
set(AMP_VERSION_RECORD_SIZE ${record_size})
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
