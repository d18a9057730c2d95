# Scenes from files: JSON scene files with their places for errors, the content folder's path rule,
# the component type registry, the asset registry and glTF meshes (tinygltf).
find_package(TinyGLTF REQUIRED)

target_sources(luxmere_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/json_document.cpp
  ${CMAKE_CURRENT_LIST_DIR}/content_folder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/component_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asset_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gltf_mesh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform_components.cpp
)
target_link_libraries(luxmere_platform PRIVATE TinyGLTF::TinyGLTF)
