# The audio tests' world (tests/audio/audio_fixture.sh): a private PulseAudio server with
# fixed-name null sinks, a 440 Hz tone fed into the microphone's sink, the playback media and a
# loopback HTTP server for them. Started before the tests that need it and stopped after them.
set(HALVOTRA_AUDIO_DIR ${CMAKE_BINARY_DIR}/tests/audio/world)
set(HALVOTRA_AUDIO_FIXTURE ${CMAKE_CURRENT_LIST_DIR}/audio_fixture.sh)
add_test(NAME audio.world_start COMMAND ${HALVOTRA_AUDIO_FIXTURE} start ${HALVOTRA_AUDIO_DIR})
set_tests_properties(audio.world_start PROPERTIES FIXTURES_SETUP audio_world TIMEOUT 120)
add_test(NAME audio.world_stop COMMAND ${HALVOTRA_AUDIO_FIXTURE} stop ${HALVOTRA_AUDIO_DIR})
set_tests_properties(audio.world_stop PROPERTIES FIXTURES_CLEANUP audio_world TIMEOUT 60)

string(REPLACE "/" "\\" _audio_dir_windows "Z:${HALVOTRA_AUDIO_DIR}")
set(_pulse "PULSE_SERVER=unix:${HALVOTRA_AUDIO_DIR}/native")
set(_world "HALVOTRA_AUDIO_WORLD=${_audio_dir_windows}")
# Each test process picks its own sink and source: recording hears the tone's sink, playback
# plays into a sink of its own and listens to that sink's monitor.
if(TEST audio.record)
  set_tests_properties(audio.record PROPERTIES FIXTURES_REQUIRED audio_world TIMEOUT 300
    ENVIRONMENT "${_pulse};${_world};PULSE_SINK=halvotra_idle;PULSE_SOURCE=halvotra_mic_feed.monitor")
endif()
# Playback also fetches clips whose body never ends from the transfer tests' loopback server
# (tests/transfers/extra.cmake starts it).
string(REPLACE "/" "\\" _http_port_file "Z:${CMAKE_BINARY_DIR}/tests/transfers/server.port")
if(TEST audio.playback)
  set_tests_properties(audio.playback PROPERTIES FIXTURES_REQUIRED "audio_world;http_server"
    TIMEOUT 300
    ENVIRONMENT "${_pulse};${_world};PULSE_SINK=halvotra_play_out;PULSE_SOURCE=halvotra_play_out.monitor;HALVOTRA_TEST_SERVER_PORT_FILE=${_http_port_file}")
endif()
# No sound server at all: no endpoint, as on a machine without a microphone.
if(TEST audio.module)
  set_tests_properties(audio.module PROPERTIES
    ENVIRONMENT "PULSE_SERVER=unix:${HALVOTRA_AUDIO_DIR}/no-such-socket")
endif()

# The record tests decode their files in a helper process of this name.
add_executable(audio_decode ${CMAKE_CURRENT_LIST_DIR}/audio_decode.cpp)
target_include_directories(audio_decode PRIVATE ${HALVOTRA_VIEWS}/tests)
target_link_libraries(audio_decode PRIVATE halvotra_testkit)
target_link_options(audio_decode PRIVATE -municode)
if(TARGET test_audio_record)
  add_dependencies(test_audio_record audio_decode)
  target_compile_definitions(test_audio_record PRIVATE
                             HALVOTRA_AUDIO_DECODE_EXE="$<TARGET_FILE:audio_decode>")
endif()

# A process that exits with a player playing or a recording running must end cleanly. Run through
# the Wine wrapper itself, which reports a crash during the process's teardown (a parent process
# under Wine would only see the exit code set before it).
add_executable(audio_exit ${CMAKE_CURRENT_LIST_DIR}/audio_exit.cpp)
target_link_libraries(audio_exit PRIVATE halvotra_test_support)
target_link_options(audio_exit PRIVATE -municode)
add_test(NAME audio.exit_playing
         COMMAND audio_exit play "${_audio_dir_windows}\\media\\long660.wav")
set_tests_properties(audio.exit_playing PROPERTIES FIXTURES_REQUIRED audio_world TIMEOUT 120
  ENVIRONMENT "${_pulse};PULSE_SINK=halvotra_idle;PULSE_SOURCE=halvotra_idle.monitor")
add_test(NAME audio.exit_recording
         COMMAND audio_exit record "${_audio_dir_windows}\\exit-recording.m4a")
set_tests_properties(audio.exit_recording PROPERTIES FIXTURES_REQUIRED audio_world TIMEOUT 120
  ENVIRONMENT "${_pulse};PULSE_SINK=halvotra_idle;PULSE_SOURCE=halvotra_mic_feed.monitor")
# A recording running when the program is closed, or when the Windows session ends, leaves a file
# that ffprobe reads with the length recorded.
find_program(HALVOTRA_FFPROBE ffprobe)
if(HALVOTRA_FFPROBE)
  foreach(how close session-end)
    add_test(NAME audio.exit_recording_${how}
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/exit_check.sh ${CMAKE_BINARY_DIR}/wine-exec
                     $<TARGET_FILE:audio_exit> ${how})
    set_tests_properties(audio.exit_recording_${how} PROPERTIES FIXTURES_REQUIRED audio_world
      TIMEOUT 180
      ENVIRONMENT "${_pulse};PULSE_SINK=halvotra_idle;PULSE_SOURCE=halvotra_mic_feed.monitor")
  endforeach()
endif()
