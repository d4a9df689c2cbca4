# SPDX-License-Identifier: GPL-3.0-or-later
# Fails on any finding of clang-tidy (the repo's .clang-tidy) in the program's
# sources, and lists each one as file:line:column: message [check].
#   -DRUN_CLANG_TIDY= -DSOURCE_DIR= -DBUILD_DIR= (its compile_commands.json) -DJOBS=

# run-clang-tidy matches its pattern against absolute paths: anchored at the
# checkout, so that tests/ui/ or a build folder's generated ui/ do not count.
string(REGEX REPLACE "([][.+*?()^$|\\\\])" "\\\\\\1" source_pattern "${SOURCE_DIR}")
execute_process(COMMAND ${RUN_CLANG_TIDY} -p ${BUILD_DIR} -quiet -j ${JOBS}
                        "^${source_pattern}/(catalogue|player|ui|desktop|app)/"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
string(ASCII 27 esc)
string(REGEX REPLACE "${esc}\\[[0-9;]*m" "" out "${out}\n${err}")

string(REGEX MATCHALL " -quiet [^\n]+" checked "${out}")
list(LENGTH checked files)
string(REGEX MATCHALL "[^\n]*: (warning|error): [^\n]*" findings "${out}")
list(REMOVE_DUPLICATES findings)
list(SORT findings)
list(LENGTH findings count)

if(files EQUAL 0)
  message("${out}")
  message(FATAL_ERROR "clang-tidy checked no file: is ${BUILD_DIR}/compile_commands.json there?")
endif()
if(count GREATER 0 OR NOT rc EQUAL 0)
  if(count EQUAL 0)
    message("${out}")
  endif()
  foreach(finding IN LISTS findings)
    string(REPLACE "${SOURCE_DIR}/" "" finding "${finding}")
    message("${finding}")
  endforeach()
  message(FATAL_ERROR "clang-tidy: ${count} finding(s) in ${files} files (exit status ${rc}); "
                      "the notes of each: run-clang-tidy -p ${BUILD_DIR} FILE")
endif()
message("clang-tidy: ${files} files, no finding")
