# luxmere_library(NAME SOURCES file... [PUBLIC dep...] [PRIVATE dep...])
#
# The static library luxmere_NAME, with the alias luxmere::NAME and the export name NAME. Its
# headers are included as "folder/file.h": from src/ in the build tree, from include/luxmere/ once
# installed. The project's warnings apply to its own sources only (luxmere_warnings, privately).
function(luxmere_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(luxmere_${name} STATIC ${ARG_SOURCES})
  add_library(luxmere::${name} ALIAS luxmere_${name})
  set_target_properties(luxmere_${name} PROPERTIES EXPORT_NAME ${name})
  target_include_directories(luxmere_${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/src> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/luxmere>)
  target_link_libraries(luxmere_${name} PUBLIC ${ARG_PUBLIC} PRIVATE $<BUILD_INTERFACE:luxmere_warnings> ${ARG_PRIVATE})
endfunction()
