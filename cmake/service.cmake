# dist/: hopline-sim as a system service, hopline-gateway.service, with
# the examples of its settings in /etc/hopline/ beside hopline.ini.example.
# Included by cmake/install.cmake. The unit goes under the prefix's
# lib/systemd/system (/usr/lib/systemd/system for the package) and is not
# enabled: systemctl enable --now hopline-gateway.service does that.
install(FILES ${CMAKE_SOURCE_DIR}/dist/systemd/hopline-gateway.service DESTINATION lib/systemd/system)
foreach(example gateway.conf phonebook subscribers)
  install(FILES ${CMAKE_SOURCE_DIR}/dist/hopline/${example} DESTINATION ${CMAKE_INSTALL_DOCDIR}
    RENAME ${example}.example)
endforeach()

if(HOPLINE_TESTS)
  add_test(NAME service_unit COMMAND sh ${CMAKE_SOURCE_DIR}/tests/package/test-service-unit.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(service_unit PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
