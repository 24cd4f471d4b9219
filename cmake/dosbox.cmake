# tests/dosbox: the DOS helper programs the DOSBox tests run beside
# hopline.com, those tests, and the DOS demo. Included by cmake/dos.cmake,
# which defines dos_program().

# Helpers the DOSBox tests run beside it. With the tests off they and the
# demo are built only when asked for (scripts/demo --dos does), so that
# `all` builds only what ships.
if(NOT HOPLINE_TESTS)
  set(_dos_in_all "")
endif()
dos_program(errto tests/dosbox/tools/errto.cpp ${HOPLINE_DOS_RUNTIME})
dos_program(vecchk tests/dosbox/tools/vecchk.cpp ${HOPLINE_DOS_RUNTIME})
dos_program(settime tests/dosbox/tools/settime.cpp ${HOPLINE_DOS_RUNTIME})
dos_program(comread tests/dosbox/tools/comread.cpp ${HOPLINE_DOS_RUNTIME})
dos_program(textchk tests/dosbox/tools/textchk.cpp platform/dos/textfile_dos.cpp ${HOPLINE_DOS_RUNTIME})
dos_program(fossil tests/dosbox/tools/fossil.cpp tests/dosbox/tools/fossil.S ${HOPLINE_DOS_RUNTIME})
dos_program(breakin tests/dosbox/tools/breakin.cpp tests/dosbox/tools/breakin.S ${HOPLINE_DOS_RUNTIME})
dos_program(clockchk tests/dosbox/tools/clockchk.cpp tests/dosbox/tools/clockchk.S ${HOPLINE_DOS_RUNTIME}
  platform/dos/clock_dos.cpp support/clock.cpp support/signals.cpp platform/signals.cpp)

# The DOS programs run in DOSBox (Debian's dosbox 0.74, headless), with the
# settings shipped in dist/dos. Without DOSBox the tests report themselves
# skipped.
find_program(HOPLINE_DOSBOX NAMES dosbox)
set(_dosbox "${HOPLINE_DOSBOX}")
if(NOT HOPLINE_DOSBOX)
  set(_dosbox "")
endif()

# scripts/demo --dos: one call from hopline.com in DOSBox, on the runner of
# the tests; there with the tests off too (the demo's build has none), as
# the target hopline-dos-demo.
add_executable(hopline-dos-demo tests/dosbox/dos_demo_main.cpp tests/dosbox/dosbox_run.cpp tests/run_program.cpp)
if(NOT HOPLINE_TESTS)
  set_target_properties(hopline-dos-demo PROPERTIES EXCLUDE_FROM_ALL TRUE)
endif()
target_compile_definitions(hopline-dos-demo PRIVATE
  HOPLINE_DOS_PROGRAMS="${CMAKE_BINARY_DIR}" DOSBOX_PROGRAM="${_dosbox}"
  HOPLINE_DOS_KIT="${CMAKE_SOURCE_DIR}/dist/dos" HOPLINE_SIM_PROGRAM="$<TARGET_FILE:hopline-sim>")
add_dependencies(hopline-dos-demo hopline-sim hopline_com errto_com vecchk_com settime_com breakin_com clockchk_com
  comread_com fossil_com textchk_com)

if(HOPLINE_TESTS)
  add_executable(dos_tests tests/dosbox/dos_test.cpp tests/dosbox/dosbox_run.cpp tests/run_program.cpp
    tests/net/telnet_bbs.cpp tests/net/loopback.cpp tests/test_main.cpp)
  target_link_libraries(dos_tests PRIVATE GTest::gtest)
  target_compile_definitions(dos_tests PRIVATE
    HOPLINE_DOS_PROGRAMS="${CMAKE_BINARY_DIR}" DOSBOX_PROGRAM="${_dosbox}" HOPLINE_DOS_KIT="${CMAKE_SOURCE_DIR}/dist/dos")
  # The network that the calls reach; without it the call tests skip.
  if(TARGET hopline-sim)
    target_compile_definitions(dos_tests PRIVATE HOPLINE_SIM_PROGRAM="$<TARGET_FILE:hopline-sim>")
    add_dependencies(dos_tests hopline-sim)
  else()
    target_compile_definitions(dos_tests PRIVATE HOPLINE_SIM_PROGRAM="")
  endif()
  add_dependencies(dos_tests hopline_com errto_com vecchk_com settime_com breakin_com clockchk_com comread_com fossil_com textchk_com)
  # The start-up's processor test on a small 8086 interpreter of our own,
  # with the FLAGS of an 8086, a 286 and a 386: DOSBox has nothing older
  # than a 386.
  add_executable(dos_cpu_tests tests/dosbox/cpu_check_test.cpp tests/dosbox/cpu86.cpp tests/run_program.cpp
    tests/test_main.cpp)
  target_link_libraries(dos_cpu_tests PRIVATE GTest::gtest)
  target_compile_definitions(dos_cpu_tests PRIVATE HOPLINE_DOS_PROGRAMS="${CMAKE_BINARY_DIR}")
  add_dependencies(dos_cpu_tests hopline_com)
  gtest_discover_tests(dos_cpu_tests DISCOVERY_TIMEOUT 30)

  # One DOSBox session serves each group, so each group is one test here.
  foreach(group DosRefusal DosAsked DosTimeWindow DosClock DosTextFile DosCall DosFossil DosGateway)
    add_test(NAME dos.${group} COMMAND dos_tests --gtest_filter=*${group}*)
    set_tests_properties(dos.${group} PROPERTIES TIMEOUT 600 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endforeach()
endif()

if(HOPLINE_TESTS)
  # The README's DOS demo, on the binaries of this build.
  add_test(NAME dos.Demo COMMAND sh ${CMAKE_SOURCE_DIR}/tests/dos_demo_test.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(dos.Demo PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
endif()
