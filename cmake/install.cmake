# Installing hopline, hopline-term and hopline-sim under the GNU
# directories, their Debian package, and the checks of the manual pages and
# the package. The hopline binary's own install
# rule is beside its target in host_line.cmake.
include(GNUInstallDirs)

install(TARGETS hopline-term hopline-sim RUNTIME)

# Debian ships manual pages and changelogs compressed; gzip -9n keeps the
# file the same from build to build. hopline_compressed(SOURCE NAME VAR):
# VAR becomes <build>/doc/NAME.gz made from SOURCE, or SOURCE itself
# without gzip.
find_program(HOPLINE_GZIP gzip)
function(hopline_compressed source name var)
  if(HOPLINE_GZIP)
    set(plain ${CMAKE_BINARY_DIR}/doc/${name})
    add_custom_command(
      OUTPUT ${plain}.gz
      COMMAND ${CMAKE_COMMAND} -E copy ${source} ${plain}
      COMMAND ${HOPLINE_GZIP} -9 -n -f ${plain}
      DEPENDS ${source}
      COMMENT "Compressing ${name}"
      VERBATIM)
    add_custom_target(hopline_compressed_${name} ALL DEPENDS ${plain}.gz)
    set(${var} ${plain}.gz PARENT_SCOPE)
  else()
    set(${var} ${source} PARENT_SCOPE)
  endif()
endfunction()

set(hopline_man_pages hopline.1 hopline-term.1 hopline-sim.1)
foreach(page ${hopline_man_pages})
  # The version a page names (its header, the --version line) is the
  # project's, whatever the source says.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/${page})
  file(READ ${CMAKE_SOURCE_DIR}/man/${page} _page_text)
  string(REGEX REPLACE "\"hopline [0-9][0-9.]*\"" "\"hopline ${PROJECT_VERSION}\"" _page_text "${_page_text}")
  file(WRITE ${CMAKE_BINARY_DIR}/man/${page}.new "${_page_text}")
  file(COPY_FILE ${CMAKE_BINARY_DIR}/man/${page}.new ${CMAKE_BINARY_DIR}/man/${page} ONLY_IF_DIFFERENT)
  hopline_compressed(${CMAKE_BINARY_DIR}/man/${page} ${page} installed_page)
  install(FILES ${installed_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The package's own changelog: changelog.gz, as Debian names it in a
# package that is its own upstream.
hopline_compressed(${CMAKE_SOURCE_DIR}/debian/changelog changelog installed_changelog)
install(FILES ${installed_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/hopline.ini.example DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(${CMAKE_SOURCE_DIR}/cmake/service.cmake)  # the gateway's unit and its settings' examples

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME hopline)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "hopline")
set(CPACK_PACKAGE_CONTACT "hopline maintainers <hopline@example.org>")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "hopline maintainers <hopline@example.org>")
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
# hopline-term runs lrzsz's sz and rz for ZMODEM: without them a BBS's
# download cannot start.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "lrzsz")
include(CPack)

if(HOPLINE_TESTS)
  foreach(page ${hopline_man_pages})
    add_test(NAME manpage_lint.${page} COMMAND sh ${CMAKE_SOURCE_DIR}/man/check-manpage.sh ${CMAKE_SOURCE_DIR}/man/${page})
    set_tests_properties(manpage_lint.${page} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
  endforeach()

  # A build with the tests off builds only what ships; the DOS demo's
  # target is there on request.
  add_test(NAME ship_build COMMAND sh ${CMAKE_SOURCE_DIR}/tests/package/test-ship-build.sh ${CMAKE_SOURCE_DIR})
  set_tests_properties(ship_build PROPERTIES TIMEOUT 900)

  # Installs into the real system and takes it out again; it skips when not
  # root or when hopline is already on the system.
  add_test(NAME package_install COMMAND sh ${CMAKE_SOURCE_DIR}/tests/package/test-package.sh ${CMAKE_SOURCE_DIR})
  set_tests_properties(package_install PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 1800 RUN_SERIAL TRUE)
endif()
