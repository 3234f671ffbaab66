# Registers one CTest test per GoogleTest suite of a test program.  Run after the program is
# built (tests/unit/CMakeLists.txt, kovra_unit_test):
#   cmake -DPROGRAM=<file> [-DEMULATOR=<runner>] -DPREFIX=<name prefix> -DOUT=<ctest file>
#         [-DENVIRONMENT=<VAR=value;...>] -P gtest-suites.cmake
# Each suite runs as one process with --gtest_filter=<Suite>.*: starting a test program is the
# costly part where it runs under qemu-i386, and a suite's cases share a fixture and a theme.
# A failing test prints GoogleTest's report, which names the failing cases.
if(EMULATOR)
  set(run "${EMULATOR}" "${PROGRAM}")
  set(command "[==[${EMULATOR}]==] [==[${PROGRAM}]==]")
else()
  set(run "${PROGRAM}")
  set(command "[==[${PROGRAM}]==]")
endif()
execute_process(COMMAND ${run} --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 120)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(count 0)
foreach(line IN LISTS lines)
  # Suite lines start in the first column and end in "." (a typed suite adds a comment).
  if(line MATCHES "^([^ #][^ ]*)\\.( +#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "^DISABLED_" OR suite MATCHES "/DISABLED_")
      continue()
    endif()
    string(APPEND script
      "add_test([==[${PREFIX}${suite}]==] ${command} [==[--gtest_filter=${suite}.*]==] --gtest_brief=1)\n"
      "set_tests_properties([==[${PREFIX}${suite}]==] PROPERTIES LABELS unit")
    if(ENVIRONMENT)
      string(APPEND script " ENVIRONMENT [==[${ENVIRONMENT}]==]")
    endif()
    string(APPEND script ")\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} lists no test suite")
endif()
file(WRITE "${OUT}" "${script}")
