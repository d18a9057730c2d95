# The installable package: libraries, their headers under include/luxmere/<folder>/, and a CMake
# package (find_package(luxmere CONFIG)) exporting the luxmere:: targets.
include(CMakePackageConfigHelpers)

# Library folders under src/ that are installed, each with its target luxmere_<folder>.
set(luxmere_installed_folders platform toolkit input scene_fx gallery sync)
set(luxmere_installed_targets luxmere_core luxmere_media luxmere_devices luxmere_net luxmere_render luxmere_scenes luxmere_platform
  luxmere_toolkit luxmere_input luxmere_scene_fx luxmere_gallery luxmere_sync)

install(TARGETS ${luxmere_installed_targets}
  EXPORT luxmereTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/luxmere)
foreach(folder ${luxmere_installed_folders})
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/${folder}/
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/luxmere/${folder}
    FILES_MATCHING PATTERN "*.h")
endforeach()
install(FILES ${LUXMERE_VERSION_HEADER} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/luxmere/platform)

set(luxmere_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/luxmere)
install(EXPORT luxmereTargets NAMESPACE luxmere:: DESTINATION ${luxmere_cmake_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/luxmereConfig.cmake.in
  ${PROJECT_BINARY_DIR}/luxmereConfig.cmake INSTALL_DESTINATION ${luxmere_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/luxmereConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/luxmereConfig.cmake ${PROJECT_BINARY_DIR}/luxmereConfigVersion.cmake
  DESTINATION ${luxmere_cmake_dir})
