# The Windows helper of the decoding check, and the check itself: a shell script that runs the
# helper under Wine and judges its files with the system's ffprobe and ffmpeg.
add_executable(aac_tool ${CMAKE_CURRENT_LIST_DIR}/aac_tool.cpp)
target_link_libraries(aac_tool PRIVATE halvotra_testkit)

find_program(HALVOTRA_FFMPEG ffmpeg)
find_program(HALVOTRA_FFPROBE ffprobe)
if(HALVOTRA_FFMPEG AND HALVOTRA_FFPROBE)
  add_test(NAME aac.decode
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/decode_check.sh ${CMAKE_BINARY_DIR}/wine-exec
                   $<TARGET_FILE:aac_tool>)
  set_tests_properties(aac.decode PROPERTIES TIMEOUT 300)
else()
  message(WARNING "ffmpeg and ffprobe not found: the AAC decoding check is left out")
endif()
