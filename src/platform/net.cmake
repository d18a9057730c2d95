# Networking helpers of the engine layer: HTTP (libcurl multi), SHA-256 (OpenSSL).
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)

target_sources(luxmere_net PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/digest.cpp
)
target_link_libraries(luxmere_net PUBLIC luxmere::core PRIVATE CURL::libcurl OpenSSL::Crypto)
