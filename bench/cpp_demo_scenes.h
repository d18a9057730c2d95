#pragma once
// The demo's scenes built by C++ code ("Loading", "start" and the painting scenes), registered with
// the scene registry: the reference for the cost of building the same scenes from the demo's files.

#include <string>
#include <vector>

namespace cpp_demo {

void registerCppDemoScenes();
std::vector<std::string> cppDemoSceneNames();

}  // namespace cpp_demo
