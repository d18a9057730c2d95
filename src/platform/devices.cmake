target_sources(luxmere_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/headset.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stereo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio.cpp
)
