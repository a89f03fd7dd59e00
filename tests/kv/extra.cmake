# A second process that reads stores back, for the tests of what survives a restart.
add_executable(kv_probe ${CMAKE_CURRENT_LIST_DIR}/kv_probe.cpp)
target_link_libraries(kv_probe PRIVATE halvotra_core)
target_link_options(kv_probe PRIVATE -municode)
foreach(t test_kv_module test_kv_writer)
  if(TARGET ${t})
    add_dependencies(${t} kv_probe)
  endif()
endforeach()
