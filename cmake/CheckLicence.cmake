# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a tracked source file does not say its licence in its first
# lines: every file of the tree is GPL-3.0-or-later, and one that does not
# say so cannot be told apart from one copied in from elsewhere.
execute_process(COMMAND git ls-files -- *.cpp *.h *.c *.py *.sh *CMakeLists.txt *.cmake *.ui
                WORKING_DIRECTORY ${SOURCE_DIR}
                OUTPUT_VARIABLE files OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "git ls-files failed")
endif()
string(REPLACE "\n" ";" files "${files}")
set(missing "")
foreach(file IN LISTS files)
  file(STRINGS ${SOURCE_DIR}/${file} head LIMIT_COUNT 3)
  string(FIND "${head}" "SPDX-License-Identifier: GPL-3.0-or-later" at)
  if(at EQUAL -1)
    string(APPEND missing "\n  ${file}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "No SPDX-License-Identifier line in the first three lines of:${missing}")
endif()
