# The browser build's settings. The C libraries come from scripts/web-libs (LUXMERE_WEB_PREFIX);
# header-only libraries are Debian's own headers, staged there by the same script.
set(LUXMERE_WEB_PREFIX "${PROJECT_SOURCE_DIR}/build/web-deps/prefix" CACHE PATH "Where scripts/web-libs installed the libraries")
list(APPEND CMAKE_FIND_ROOT_PATH "${LUXMERE_WEB_PREFIX}")
list(APPEND CMAKE_PREFIX_PATH "${LUXMERE_WEB_PREFIX}")

# Routines are coroutines, which need tail calls in WebAssembly; exceptions carry script and GL
# errors; the particle kernels have a 128-bit SIMD path.
add_compile_options(-fexceptions -mtail-call -msimd128 -Wno-deprecated-experimental-coroutine)
add_link_options(-fexceptions -mtail-call)

# Single-threaded: the engine's locks stay, but nothing starts a thread.
add_library(Threads::Threads INTERFACE IMPORTED)

find_path(LUXMERE_WEB_NLOHMANN_INCLUDE nlohmann/json.hpp PATHS "${LUXMERE_WEB_PREFIX}/include" NO_DEFAULT_PATH REQUIRED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${LUXMERE_WEB_NLOHMANN_INCLUDE}")
