# Run after a test program is linked (cmake -P): lists its tests and writes
# the CTest file that registers one test a suite.
#   -D PROGRAM=<test program> -D OUTPUT=<file to write> -D LABEL=<label>
#   -D WORKDIR=<folder the tests run in>
execute_process(COMMAND ${PROGRAM} --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE rc TIMEOUT 60)
if(NOT rc EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${rc}):\n${errors}")
endif()
# A parameter's text (after "#") may hold characters a CMake list treats as
# its own; only the suite lines (no indentation, "Name." first) are read.
string(REGEX REPLACE "[][;\\\\]" "_" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(text "")
set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)[.]( |$)")
    set(suite ${CMAKE_MATCH_1})
    string(APPEND text
      "add_test([==[${suite}]==] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES LABELS [==[${LABEL}]==] "
      "WORKING_DIRECTORY [==[${WORKDIR}]==])\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${PROGRAM} lists no test suite")
endif()
file(WRITE ${OUTPUT} "${text}")
