# A second process that reads stores back, ends at once or is killed, for the tests of what
# survives the end of a process.
add_executable(kv_probe ${CMAKE_CURRENT_LIST_DIR}/kv_probe.cpp)
target_include_directories(kv_probe PRIVATE ${HALVOTRA_VIEWS}/tests)
target_link_libraries(kv_probe PRIVATE halvotra_testkit)
target_link_options(kv_probe PRIVATE -municode)
foreach(t test_kv_module test_kv_writer test_kv_exit)
  if(TARGET ${t})
    add_dependencies(${t} kv_probe)
  endif()
endforeach()
