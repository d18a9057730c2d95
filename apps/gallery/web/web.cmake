# The gallery for the browser: gallery.js and gallery.wasm, the demo content and the font packed
# into gallery.data, and the page (index.html, page.js) beside them.
add_executable(gallery ${CMAKE_CURRENT_LIST_DIR}/web_main.cpp)
target_link_libraries(gallery PRIVATE gallery_app luxmere_warnings)
set(LUXMERE_WEB_FONT /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
target_link_options(gallery PRIVATE
  -sENVIRONMENT=web
  -sALLOW_MEMORY_GROWTH=1
  -sINITIAL_MEMORY=64MB
  -sEXPORTED_RUNTIME_METHODS=ccall
  -sEXIT_RUNTIME=0
  "--preload-file=${PROJECT_SOURCE_DIR}/content/demo@/content/demo"
  "--preload-file=${LUXMERE_WEB_FONT}@${LUXMERE_WEB_FONT}"
)
# The packed files are link inputs: a changed painting repacks the data file.
file(GLOB_RECURSE LUXMERE_WEB_PACKED CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/content/demo/*)
list(APPEND LUXMERE_WEB_PACKED ${LUXMERE_WEB_FONT})
set_target_properties(gallery PROPERTIES SUFFIX ".js" LINK_DEPENDS "${LUXMERE_WEB_PACKED}")
foreach(f index.html page.js)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${f} ${CMAKE_CURRENT_BINARY_DIR}/${f} COPYONLY)
endforeach()
