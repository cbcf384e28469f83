# Runs one script through zarn and compares its output with the expected file.
# A script given a LIBRARY gets its path as its one argument.
set(args first second)
if(NOT TIMEOUT)
  set(TIMEOUT 20)
endif()
if(LIBRARY)
  set(args ${LIBRARY})
endif()
execute_process(
  COMMAND ${ZARN} ${SCRIPT} ${args}
  WORKING_DIRECTORY ${WORKDIR}
  OUTPUT_VARIABLE out
  ERROR_VARIABLE err
  RESULT_VARIABLE result
  TIMEOUT ${TIMEOUT})
set(code 0)
if(EXISTS ${CODE_FILE})
  file(STRINGS ${CODE_FILE} code LIMIT_COUNT 1)
endif()
if(NOT "${result}" STREQUAL "${code}")
  message(FATAL_ERROR "zarn ended with '${result}', expected ${code}\n--- stdout:\n${out}\n--- stderr:\n${err}")
endif()
file(READ ${EXPECTED} expected)
if(NOT "${out}" STREQUAL "${expected}")
  message(FATAL_ERROR "output differs from ${EXPECTED}\n--- got:\n${out}\n--- expected:\n${expected}\n--- stderr:\n${err}")
endif()
# NAME.err, when present, holds the standard error the run must write.
if(EXISTS ${ERR_FILE})
  file(READ ${ERR_FILE} expected_err)
  # The address sanitizer's one warning about the tasks' own stacks is the
  # sanitizer's, not the script's.
  string(REGEX REPLACE "==[0-9]+==WARNING: ASan doesn't fully support makecontext/swapcontext[^\n]*\n" ""
         err "${err}")
  if(NOT "${err}" STREQUAL "${expected_err}")
    message(FATAL_ERROR "standard error differs from ${ERR_FILE}\n--- got:\n${err}\n--- expected:\n${expected_err}")
  endif()
endif()
