# Installing hopline under the GNU directories, its Debian package, and the
# checks of the manual page and the package. The hopline binary's own install
# rule is beside its target in host_line.cmake.
include(GNUInstallDirs)

if(TARGET hopline-sim)
  install(TARGETS hopline-sim RUNTIME)
endif()

# Debian ships manual pages compressed; gzip -n keeps the file the same from
# build to build.
find_program(HOPLINE_GZIP gzip)
set(hopline_man_source ${CMAKE_SOURCE_DIR}/man/hopline.1)
if(HOPLINE_GZIP)
  set(hopline_man_page ${CMAKE_BINARY_DIR}/man/hopline.1.gz)
  add_custom_command(
    OUTPUT ${hopline_man_page}
    COMMAND ${CMAKE_COMMAND} -E copy ${hopline_man_source} ${CMAKE_BINARY_DIR}/man/hopline.1
    COMMAND ${HOPLINE_GZIP} -9 -n -f ${CMAKE_BINARY_DIR}/man/hopline.1
    DEPENDS ${hopline_man_source}
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(hopline_man_page ALL DEPENDS ${hopline_man_page})
else()
  set(hopline_man_page ${hopline_man_source})
endif()
install(FILES ${hopline_man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/hopline.ini.example DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hopline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "hopline")
set(CPACK_PACKAGE_CONTACT "hopline maintainers <hopline@localhost>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "hopline maintainers <hopline@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dial a BBS through a packet network's outdial service")
# The summary above is the first line; this is the text below it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "hopline has the local modem call a packet network's access number, signs\n"
    "on, asks for an outdial modem in a city (PC Pursuit style), has it dial\n"
    "a bulletin-board system and exits with the call still up, so that a\n"
    "terminal program started next finds an open line. Its exit status tells\n"
    "at which step a call failed. It drives a local serial device or a port\n"
    "served over the network by RFC 2217.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_PACKAGE_SECTION comm)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
find_program(HOPLINE_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(HOPLINE_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()
include(CPack)

if(HOPLINE_TESTS)
  add_test(NAME manpage_lint COMMAND sh ${CMAKE_SOURCE_DIR}/man/check-manpage.sh ${hopline_man_source})
  set_tests_properties(manpage_lint PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)

  # Installs into the real system and takes it out again; it skips when not
  # root or when hopline is already on the system.
  add_test(NAME package_install COMMAND sh ${CMAKE_SOURCE_DIR}/tests/package/test-package.sh ${CMAKE_SOURCE_DIR})
  set_tests_properties(package_install PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1800 RUN_SERIAL TRUE)
endif()
