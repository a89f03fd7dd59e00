# The video fixture is read in place from the source tree.
set_tests_properties(images.video_thumbnail PROPERTIES
                     ENVIRONMENT "HALVOTRA_IMAGE_FIXTURES=${CMAKE_CURRENT_LIST_DIR}/fixtures")

# The image fixtures (tests/images/fixtures/make-image-fixtures.sh) are read in place too.
foreach(test images.compress images.header images.jpeg_encoder)
  set_tests_properties(${test} PROPERTIES
                       ENVIRONMENT "HALVOTRA_IMAGE_FIXTURES=${CMAKE_CURRENT_LIST_DIR}/fixtures")
endforeach()
