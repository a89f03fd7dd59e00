# The video fixture is read in place from the source tree.
set_tests_properties(images.video_thumbnail PROPERTIES
                     ENVIRONMENT "HALVOTRA_IMAGE_FIXTURES=${CMAKE_CURRENT_LIST_DIR}/fixtures")
