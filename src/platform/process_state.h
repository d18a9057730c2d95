#pragma once
// One reset for every process-wide registry.
//
// Each registry that lives for the whole process (the log, the shared random generator, the scene
// registry, shaders, layers, input claims, ...) registers its reset here from its own source file,
// so a library adds its registries without this file knowing them. The app host calls
// resetProcessState() before it registers its content; every test fixture calls it on set-up and
// tear-down, so no test sees another's state.
//
// Resets run in registration order, then the captured log is cleared (a reset may log). The log's
// echo stream is a host setting and is left as it is.

#include <string_view>
#include <vector>

namespace engine {

using ProcessReset = void (*)();

// Adds `reset` under `name` (a second registration of the same name replaces the first). Returns
// true, so a source file can register from the initialiser of a namespace-scope constant.
bool registerProcessReset(std::string_view name, ProcessReset reset);

// Runs every registered reset, then clears the captured log.
void resetProcessState();

// Names of the registered resets, in the order they run.
std::vector<std::string_view> processResetNames();

}  // namespace engine
