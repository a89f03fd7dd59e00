# Wine cannot create symbolic links through CreateSymbolicLinkW (it reports success and makes
# nothing), but it shows Unix links on its drives as Windows links: a setup step makes them.
set(HALVOTRA_FS_LINKS_DIR ${CMAKE_BINARY_DIR}/fs-links)
set(_d ${HALVOTRA_FS_LINKS_DIR})
add_test(NAME storage.fs_links_setup
         COMMAND sh -c "rm -rf '${_d}' && mkdir -p '${_d}/target/inner' '${_d}/tree' && printf hello > '${_d}/target/f.txt' && printf x > '${_d}/tree/own.txt' && ln -s '${_d}/target' '${_d}/dirlink' && ln -s '${_d}/target/f.txt' '${_d}/filelink' && ln -s '${_d}/missing' '${_d}/dangling' && ln -s '${_d}/target' '${_d}/tree/link' && ln -s '${_d}/target/f.txt' '${_d}/tree/flink'")
set_tests_properties(storage.fs_links_setup PROPERTIES FIXTURES_SETUP fs_links)
set_tests_properties(storage.fs_links PROPERTIES FIXTURES_REQUIRED fs_links
                     ENVIRONMENT "HALVOTRA_FS_LINKS=${HALVOTRA_FS_LINKS_DIR}")

# The download of the failed-write tests and the uploads of the file-URL tests talk to the
# transfer tests' loopback server (tests/transfers/extra.cmake starts it); the video thumbnails
# read the image tests' fixture in place.
string(REPLACE "/" "\\" _storage_port_file "Z:${CMAKE_BINARY_DIR}/tests/transfers/server.port")
string(REPLACE "/" "\\" _storage_image_fixtures "Z:${CMAKE_SOURCE_DIR}/tests/images/fixtures")
foreach(_t storage.failed_writes storage.file_urls)
  if(TEST ${_t})
    set_tests_properties(${_t} PROPERTIES FIXTURES_REQUIRED http_server
      ENVIRONMENT "HALVOTRA_TEST_SERVER_PORT_FILE=${_storage_port_file};HALVOTRA_IMAGE_FIXTURES=${_storage_image_fixtures}")
  endif()
endforeach()
