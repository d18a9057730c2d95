target_sources(luxmere_devices PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/input.cpp
  ${CMAKE_CURRENT_LIST_DIR}/headset.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stereo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio.cpp
)
target_link_libraries(luxmere_devices PUBLIC luxmere::core)
