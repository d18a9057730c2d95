# Scenes from files: JSON scene files with their places for errors, the content folder's path rule,
# the component type registry, the asset registry and glTF meshes (tinygltf's header, compiled in
# gltf_mesh.cpp; its JSON is nlohmann's).
find_file(TINYGLTF_HEADER tiny_gltf.h REQUIRED)
find_path(LUXMERE_NLOHMANN_DIR json.hpp PATH_SUFFIXES nlohmann REQUIRED)

target_sources(luxmere_scenes PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/json_document.cpp
  ${CMAKE_CURRENT_LIST_DIR}/content_folder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/component_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/asset_registry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gltf_mesh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_file_read.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_file_assets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scene_file_settings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/platform_components.cpp
)
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/gltf_mesh.cpp PROPERTIES INCLUDE_DIRECTORIES "${LUXMERE_NLOHMANN_DIR}")
target_link_libraries(luxmere_scenes PUBLIC luxmere::core luxmere::media luxmere::devices luxmere::render)
