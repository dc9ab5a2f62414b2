# Runs the crash probe under the Windows emulator and checks that the crash
# is reported as a failure, quickly, instead of hanging in a debugger or
# passing. Arguments: -DEMULATOR=... -DPROBE=... -DLIMIT=<seconds>
string(TIMESTAMP t0 "%s")
execute_process(COMMAND ${EMULATOR} ${PROBE} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                TIMEOUT ${LIMIT})
string(TIMESTAMP t1 "%s")
math(EXPR took "${t1} - ${t0}")
message(STATUS "crash probe ended with '${rc}' after ${took} s")
if(NOT rc MATCHES "^[0-9]+$")
  message(FATAL_ERROR "the crash probe did not end on its own within ${LIMIT} s: ${rc}")
endif()
if(rc EQUAL 0)
  message(FATAL_ERROR "a crash was reported as success\n${out}\n${err}")
endif()
if(err MATCHES "Register dump|Backtrace:")
  message(FATAL_ERROR "a debugger attached to the crashed program\n${err}")
endif()
