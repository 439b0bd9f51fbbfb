# Runs `RUN --port-base 21000 --print-config` (RUN: the program, after its emulator if any) and
# compares what it prints, line endings aside, with the settings text the demo services write.
cmake_minimum_required(VERSION 3.25)

set(expected "; brevimo-demo-services on 127.0.0.1, port base 21000\n")
foreach(n RANGE 1 12)
  math(EXPR port "21000 + ${n}")
  string(APPEND expected "[service${n}]\nhost = 127.0.0.1:${port}\n")
endforeach()

execute_process(COMMAND ${RUN} --port-base 21000 --print-config
                OUTPUT_VARIABLE printed RESULT_VARIABLE rc ERROR_VARIABLE err)
string(REPLACE "\r\n" "\n" printed "${printed}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "exit status ${rc}: ${err}")
endif()
if(NOT printed STREQUAL expected)
  message(FATAL_ERROR "printed:\n${printed}\nexpected:\n${expected}")
endif()
message(STATUS "--print-config printed the expected 25 lines")
