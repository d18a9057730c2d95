/*
 * Holds the process-wide application settings and requests in one State object, which the static
 * methods read and write. Setters with a limited range return false and keep the old value when
 * refused. Quit and memory requests only raise counters here; nothing in these methods ends the
 * process or frees memory.
 */
#include "platform/application.h"

#include "platform/process_state.h"

namespace engine {

namespace {

// The initialisers are the defaults both at start and after reset(), which assigns a fresh State;
// a new field with an initialiser is covered by both.
struct State {
  int targetFrameRate = Application::kDefaultFrameRate;
  bool runInBackground = false;
  int sleepTimeout = Application::kSystemSleepSetting;
  int quitRequests = 0;
  int exitCode = 0;
  RuntimePlatform platform = RuntimePlatform::Android;
  std::string version = "1.0";
  std::int64_t memoryReclaimRequests = 0;
};

State& state() {
  // Built on first use, so calls from other static initialisers find it ready.
  static State s;
  return s;
}

}  // namespace

const char* toString(RuntimePlatform platform) {
  switch (platform) {
    case RuntimePlatform::Android: return "Android";
    case RuntimePlatform::IPhone: return "IPhone";
    case RuntimePlatform::LinuxPlayer: return "LinuxPlayer";
    case RuntimePlatform::WindowsPlayer: return "WindowsPlayer";
    case RuntimePlatform::OSXPlayer: return "OSXPlayer";
    case RuntimePlatform::LinuxEditor: return "LinuxEditor";
    case RuntimePlatform::WindowsEditor: return "WindowsEditor";
    case RuntimePlatform::OSXEditor: return "OSXEditor";
  }
  // Reached by values cast from outside the enumeration. The switch has no default, so compilers
  // can warn about an enumerator without a case.
  return "Invalid";
}

int Application::targetFrameRate() { return state().targetFrameRate; }

bool Application::setTargetFrameRate(int framesPerSecond) {
  // The default, -1, has to be exempted from the range test; 0 and -5 are refused.
  if (framesPerSecond != kDefaultFrameRate && framesPerSecond < 1) return false;
  state().targetFrameRate = framesPerSecond;
  return true;
}

bool Application::runInBackground() { return state().runInBackground; }
void Application::setRunInBackground(bool run) { state().runInBackground = run; }
int Application::sleepTimeout() { return state().sleepTimeout; }

bool Application::setSleepTimeout(int value) {
  if (value != kNeverSleep && value != kSystemSleepSetting && value < 1) return false;
  state().sleepTimeout = value;
  return true;
}

// The last call decides the exit code: quit(2) followed by quit(0) leaves two requests and code 0.
void Application::quit(int exitCode) {
  ++state().quitRequests;
  state().exitCode = exitCode;
}

bool Application::quitRequested() { return state().quitRequests > 0; }
int Application::quitRequests() { return state().quitRequests; }
int Application::exitCode() { return state().exitCode; }

RuntimePlatform Application::platform() { return state().platform; }
bool Application::setPlatform(RuntimePlatform platform) {
  // Relies on OSXEditor being the last enumerator: 7 passes, 8 is refused. A platform added after
  // it must take its place here.
  if (static_cast<unsigned>(platform) > static_cast<unsigned>(RuntimePlatform::OSXEditor)) return false;
  state().platform = platform;
  return true;
}

bool Application::isEditor() {
  const RuntimePlatform p = state().platform;
  return p == RuntimePlatform::LinuxEditor || p == RuntimePlatform::WindowsEditor || p == RuntimePlatform::OSXEditor;
}

bool Application::isMobilePlatform() {
  const RuntimePlatform p = state().platform;
  return p == RuntimePlatform::Android || p == RuntimePlatform::IPhone;
}

// The reference is to the live string, so a later setVersion() or reset() changes what the caller
// sees through it.
const std::string& Application::version() { return state().version; }
void Application::setVersion(std::string_view version) { state().version.assign(version); }

void Application::requestMemoryReclaim() { ++state().memoryReclaimRequests; }
std::int64_t Application::memoryReclaimRequests() { return state().memoryReclaimRequests; }

void Application::reset() { state() = State{}; }

}  // namespace engine

namespace {
[[maybe_unused]] const bool kApplicationReset =
    engine::registerProcessReset("Application", &engine::Application::reset);
}  // namespace
