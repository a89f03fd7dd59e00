# The video fixtures are read in place from the source tree; ffmpeg decodes their references
# into the build tree first.
set(HALVOTRA_VIDEO_REFERENCES ${CMAKE_CURRENT_BINARY_DIR}/images/video-references)
add_test(NAME images.video_references
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/video_references.sh
                 ${CMAKE_CURRENT_LIST_DIR}/fixtures ${HALVOTRA_VIDEO_REFERENCES})
set_tests_properties(images.video_references PROPERTIES FIXTURES_SETUP video_references
                                                        TIMEOUT 120)
set_tests_properties(images.video_thumbnail PROPERTIES
                     FIXTURES_REQUIRED video_references
                     ENVIRONMENT "HALVOTRA_IMAGE_FIXTURES=${CMAKE_CURRENT_LIST_DIR}/fixtures;HALVOTRA_VIDEO_REFERENCES=${HALVOTRA_VIDEO_REFERENCES}")

# The image fixtures (tests/images/fixtures/make-image-fixtures.sh) are read in place too.
foreach(test images.compress images.exif images.header images.jpeg_encoder images.rejection
             images.decoder_limits images.metadata_bomb images.pixel_budget images.video_tags)
  set_tests_properties(${test} PROPERTIES
                       ENVIRONMENT "HALVOTRA_IMAGE_FIXTURES=${CMAKE_CURRENT_LIST_DIR}/fixtures")
endforeach()
