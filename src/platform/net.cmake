# Networking and data helpers of the engine layer: HTTP (libcurl multi), JSON (nlohmann), SHA-256 (OpenSSL).
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)

target_sources(luxmere_net PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json.cpp
  ${CMAKE_CURRENT_LIST_DIR}/digest.cpp
)
target_link_libraries(luxmere_net PUBLIC luxmere::core nlohmann_json::nlohmann_json PRIVATE CURL::libcurl OpenSSL::Crypto)
