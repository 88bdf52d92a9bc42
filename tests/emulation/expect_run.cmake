# cmake -DEXPECT=regex -P expect_run.cmake -- command [args...]
#
# Runs the command and passes only when it exits with 0 and its output
# (stdout and stderr together) matches EXPECT, so that a run which stops
# cleanly without having done its work (a card that never came up, an
# image reported as failed) does not pass.
set(command "")
set(seen_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE 1 ${last})
  if(seen_separator)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(seen_separator TRUE)
  endif()
endforeach()
list(LENGTH command words)
if(words EQUAL 0 OR NOT DEFINED EXPECT)
  message(FATAL_ERROR "usage: cmake -DEXPECT=regex -P expect_run.cmake -- command [args...]")
endif()

execute_process(COMMAND ${command} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "exit status ${status}:\n${out}")
endif()
if(NOT out MATCHES "${EXPECT}")
  message(FATAL_ERROR "the output does not match \"${EXPECT}\":\n${out}")
endif()
