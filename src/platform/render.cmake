target_sources(luxmere_render PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/material.cpp
  ${CMAKE_CURRENT_LIST_DIR}/renderer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/render_system.cpp
  ${CMAKE_CURRENT_LIST_DIR}/camera.cpp
  ${CMAKE_CURRENT_LIST_DIR}/text_mesh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/quads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/physics.cpp
)
target_link_libraries(luxmere_render PUBLIC luxmere::core luxmere::media luxmere::devices)
