# The loopback HTTP server the transfer tests talk to: started before them, stopped after them
# (and by itself after ten idle minutes, should a run be cut short).
find_program(HALVOTRA_PYTHON3 python3 REQUIRED)
set(HALVOTRA_HTTP_PORT_FILE ${CMAKE_BINARY_DIR}/tests/transfers/server.port)
set(HALVOTRA_HTTP_SERVER ${CMAKE_CURRENT_LIST_DIR}/server.py)

add_test(NAME transfers.server_start
         COMMAND ${HALVOTRA_PYTHON3} ${HALVOTRA_HTTP_SERVER} start
                 --port-file ${HALVOTRA_HTTP_PORT_FILE} --idle-timeout 600)
set_tests_properties(transfers.server_start PROPERTIES FIXTURES_SETUP http_server TIMEOUT 60)
add_test(NAME transfers.server_stop
         COMMAND ${HALVOTRA_PYTHON3} ${HALVOTRA_HTTP_SERVER} stop
                 --port-file ${HALVOTRA_HTTP_PORT_FILE})
set_tests_properties(transfers.server_stop PROPERTIES FIXTURES_CLEANUP http_server TIMEOUT 60)

# The tests run under Wine: they read the port file through its Z: drive path.
string(REPLACE "/" "\\" HALVOTRA_HTTP_PORT_FILE_WINDOWS "Z:${HALVOTRA_HTTP_PORT_FILE}")
file(GLOB HALVOTRA_HTTP_TEST_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp ${CMAKE_CURRENT_LIST_DIR}/../winrt/http*_test.cpp)
foreach(src ${HALVOTRA_HTTP_TEST_SOURCES})
  get_filename_component(area ${src} DIRECTORY)
  get_filename_component(area ${area} NAME)
  get_filename_component(name ${src} NAME_WE)
  string(REGEX REPLACE "_test$" "" name ${name})
  set_tests_properties(${area}.${name} PROPERTIES
                       FIXTURES_REQUIRED http_server
                       ENVIRONMENT "HALVOTRA_TEST_SERVER_PORT_FILE=${HALVOTRA_HTTP_PORT_FILE_WINDOWS}")
endforeach()
