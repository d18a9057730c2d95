# Core of the engine layer: math, log, process state, random numbers, nodes, behaviours, routines,
# the world and scenes, application control, JSON reading (nlohmann, header-only).
target_sources(luxmere_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/math.cpp
  ${CMAKE_CURRENT_LIST_DIR}/log.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/random.cpp
  ${CMAKE_CURRENT_LIST_DIR}/revision.cpp
  ${CMAKE_CURRENT_LIST_DIR}/background_work.cpp
  ${CMAKE_CURRENT_LIST_DIR}/gpu_slot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/node.cpp
  ${CMAKE_CURRENT_LIST_DIR}/behaviour.cpp
  ${CMAKE_CURRENT_LIST_DIR}/routine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/world.cpp
  ${CMAKE_CURRENT_LIST_DIR}/application.cpp
  ${CMAKE_CURRENT_LIST_DIR}/json.cpp
)
if(NOT LUXMERE_WEB)
  find_package(nlohmann_json 3.10 REQUIRED)
endif()
target_link_libraries(luxmere_core PUBLIC Threads::Threads nlohmann_json::nlohmann_json)
