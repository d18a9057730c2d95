# Media of the engine layer: meshes, textures (CPU render targets and read-back), PNG/JPEG codecs
# (libpng, libjpeg-turbo) and whole-file access.
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
find_package(Threads REQUIRED)

target_sources(luxmere_media PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/mesh.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mesh_primitives.cpp
  ${CMAKE_CURRENT_LIST_DIR}/texture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/image_prefetch.cpp
)
target_link_libraries(luxmere_media PUBLIC luxmere::core PRIVATE PNG::PNG JPEG::JPEG Threads::Threads)
