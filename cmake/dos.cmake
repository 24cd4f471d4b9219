# platform/dos: hopline.com from the same sources as the host program,
# with g++ in 16-bit real-mode code generation (-m16) and our own start-up,
# machine layer and small C library (platform/dos). Also the DOS helper
# programs of the DOSBox tests (cmake/dosbox.cmake).
#
#   make hopline_com     ->  <build>/hopline.com
#
# Skipped, with a note, when the compiler cannot generate 16-bit code or
# binutils are missing.

find_program(HOPLINE_DOS_CXX NAMES g++-12 g++)
find_program(HOPLINE_DOS_LD NAMES ld.bfd ld)
find_program(HOPLINE_DOS_OBJCOPY NAMES objcopy)

set(_dos_usable FALSE)
if(HOPLINE_DOS_CXX AND HOPLINE_DOS_LD AND HOPLINE_DOS_OBJCOPY)
  file(WRITE ${CMAKE_BINARY_DIR}/dos/probe.cpp "int probe(int x) { return x + 1; }\n")
  execute_process(
    COMMAND ${HOPLINE_DOS_CXX} -m16 -march=i386 -ffreestanding -nostdinc -c ${CMAKE_BINARY_DIR}/dos/probe.cpp
            -o ${CMAKE_BINARY_DIR}/dos/probe.o
    RESULT_VARIABLE _dos_probe OUTPUT_QUIET ERROR_QUIET)
  if(_dos_probe EQUAL 0)
    set(_dos_usable TRUE)
  endif()
endif()
if(NOT _dos_usable)
  message(STATUS "MS-DOS build: skipped (needs g++ with -m16, ld and objcopy)")
  return()
endif()
message(STATUS "MS-DOS build: ${HOPLINE_DOS_CXX}")

# The first three arguments go in registers (-mregparm=3): a third less
# code at every call. Every module is built so; the machine layer's
# assembly takes its arguments on the stack, as its declarations say.
set(HOPLINE_DOS_FLAGS
  -m16 -march=i386 -Os -std=c++20 -mregparm=3
  -ffreestanding -fno-builtin -fno-tree-loop-distribute-patterns
  -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-pie -fno-pic -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
  -mno-sse -mno-mmx -mno-80387
  -ffunction-sections -fdata-sections
  -nostdinc -isystem ${CMAKE_SOURCE_DIR}/platform/dos/include -I${CMAKE_SOURCE_DIR}
  -DHOPLINE_VERSION="${PROJECT_VERSION}"
  -Wall -Wextra)
if(HOPLINE_WERROR)
  list(APPEND HOPLINE_DOS_FLAGS -Werror)
endif()

set(HOPLINE_DOS_RUNTIME
  platform/dos/start.S platform/dos/start_dos.cpp platform/dos/libc.cpp platform/dos/machine_dos.cpp)

# dos_program(NAME SOURCES...): <build>/NAME.com from sources relative to the
# source tree, in `all` unless _dos_in_all is set empty (the DOS test
# helpers with the tests off).
set(_dos_in_all ALL)
function(dos_program name)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/dos/obj/${name})
  set(objects)
  foreach(source ${ARGN})
    if(IS_ABSOLUTE ${source})
      file(RELATIVE_PATH source ${CMAKE_SOURCE_DIR} ${source})
    endif()
    string(REPLACE "/" "_" object_name ${source})
    set(object ${CMAKE_BINARY_DIR}/dos/obj/${name}/${object_name}.o)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${HOPLINE_DOS_CXX} ${HOPLINE_DOS_FLAGS} -MD -MF ${object}.d -c ${CMAKE_SOURCE_DIR}/${source} -o ${object}
      DEPENDS ${CMAKE_SOURCE_DIR}/${source}
      DEPFILE ${object}.d
      COMMENT "DOS: ${source}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(elf ${CMAKE_BINARY_DIR}/dos/${name}.elf)
  set(com ${CMAKE_BINARY_DIR}/${name}.com)
  add_custom_command(
    OUTPUT ${com}
    COMMAND ${HOPLINE_DOS_LD} -m elf_i386 -nostdlib --gc-sections --no-warn-rwx-segments
            -T ${CMAKE_SOURCE_DIR}/platform/dos/com.ld -Map ${CMAKE_BINARY_DIR}/dos/${name}.map -o ${elf} ${objects}
    COMMAND ${HOPLINE_DOS_OBJCOPY} -O binary ${elf} ${com}
    DEPENDS ${objects} ${CMAKE_SOURCE_DIR}/platform/dos/com.ld
    COMMENT "DOS: ${name}.com"
    VERBATIM)
  add_custom_target(${name}_com ${_dos_in_all} DEPENDS ${com})
endfunction()

# The program: everything of the host build's core, the PC drivers, and
# the DOS platform.
get_target_property(_dos_core hopline_core SOURCES)
if(TARGET hopline_pc_port)
  get_target_property(_dos_port hopline_pc_port SOURCES)
else()
  set(_dos_port line/port_pc.cpp)
endif()
dos_program(hopline
  call/main.cpp ${_dos_core} ${_dos_port} ${HOPLINE_DOS_RUNTIME}
  platform/dos/clock_dos.cpp platform/dos/local_time_dos.cpp
  platform/dos/textfile_dos.cpp platform/dos/signals_dos.cpp platform/dos/terminal_dos.cpp)

# The DOS kit: hopline.com with a DOSBox configuration and a HOPLINE.INI
# for DOSBox's soft modem dialing hopline-sim --tcp (dist/dos), under
# share/hopline/dos (/usr/share/hopline/dos in the package).
include(GNUInstallDirs)
install(FILES ${CMAKE_BINARY_DIR}/hopline.com ${CMAKE_SOURCE_DIR}/dist/dos/dosbox.conf
  ${CMAKE_SOURCE_DIR}/dist/dos/HOPLINE.INI DESTINATION ${CMAKE_INSTALL_DATADIR}/hopline/dos)

# The DOSBox tests and the DOS helper programs they run (tests/dosbox);
# with the tests off only the DOS demo and its helpers, outside `all`.
include(${CMAKE_SOURCE_DIR}/cmake/dosbox.cmake)
