# Fonts for the font installation tests, from the system's DejaVu package, seen by Wine on Z:.
set(HALVOTRA_TEST_FONT_DIR "Z:/usr/share/fonts/truetype/dejavu")
foreach(target test_host_fonts test_host_program)
  if(TARGET ${target})
    target_compile_definitions(${target} PRIVATE HALVOTRA_TEST_FONT_DIR="${HALVOTRA_TEST_FONT_DIR}")
  endif()
endforeach()
if(TARGET test_host_program)
  target_compile_definitions(test_host_program PRIVATE HALVOTRA_EXE_PATH="$<TARGET_FILE:HalvotraWindows>")
  add_dependencies(test_host_program HalvotraWindows)
endif()
# The start-up test runs the program's entry point in its own process.
if(TARGET test_host_startup)
  target_sources(test_host_startup PRIVATE ${CMAKE_SOURCE_DIR}/host/WinMain.cpp)
endif()
# Both change the user's fonts, and the program and start-up tests own the single-instance mutex
# and title.
foreach(test host.fonts host.program host.startup)
  if(TEST ${test})
    set_tests_properties(${test} PROPERTIES RESOURCE_LOCK halvotra-user-session)
  endif()
endforeach()

# Concurrent Wine sessions on one build folder (a shell test, run by bash rather than Wine).
add_test(NAME host.sessions COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sessions_test.sh
                                    ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(host.sessions PROPERTIES TIMEOUT 120)

# A stand-in for a running instance, for the single-instance test.
add_executable(instance_holder ${CMAKE_CURRENT_LIST_DIR}/instance_holder.cpp)
target_link_options(instance_holder PRIVATE -municode)
if(TARGET test_host_single_instance)
  add_dependencies(test_host_single_instance instance_holder)
  target_compile_definitions(test_host_single_instance PRIVATE
                             HALVOTRA_INSTANCE_HOLDER_PATH="$<TARGET_FILE:instance_holder>")
  # Any other program window would be a candidate of its search.
  set_tests_properties(host.single_instance PROPERTIES RESOURCE_LOCK halvotra-user-session)
endif()
