#pragma once
// Application control, process-wide: frame-rate target, running in the background, the screen's
// sleep timeout, the quit request, the platform the build runs on, the version, and the request to
// reclaim memory that nothing references any more. Requests are counted, so that the host (and a
// test) can see that they were made; the host acts on them. reset() restores the defaults.

#include <cstdint>
#include <string>
#include <string_view>

namespace engine {

enum class RuntimePlatform : std::uint8_t {
  Android,
  IPhone,
  LinuxPlayer,
  WindowsPlayer,
  OSXPlayer,
  LinuxEditor,
  WindowsEditor,
  OSXEditor
};
const char* toString(RuntimePlatform platform);

class Application {
 public:
  static constexpr int kDefaultFrameRate = -1;  // the platform's own rate
  static constexpr int kNeverSleep = -1;
  static constexpr int kSystemSleepSetting = -2;

  static int targetFrameRate();
  // kDefaultFrameRate or a positive rate; anything else is refused.
  static bool setTargetFrameRate(int framesPerSecond);
  static bool runInBackground();
  static void setRunInBackground(bool run);
  static int sleepTimeout();
  // kNeverSleep, kSystemSleepSetting or a positive number of seconds; anything else is refused.
  static bool setSleepTimeout(int value);

  // Asks the host to end the application after the current frame.
  static void quit(int exitCode = 0);
  static bool quitRequested();
  static int quitRequests();
  static int exitCode();

  static RuntimePlatform platform();
  static bool setPlatform(RuntimePlatform platform);  // false for values outside the enumeration
  static bool isEditor();
  static bool isMobilePlatform();
  static const std::string& version();
  static void setVersion(std::string_view version);

  // The system's "unload unused assets": counted; reclaiming is the host's business.
  static void requestMemoryReclaim();
  static std::int64_t memoryReclaimRequests();

  static void reset();
};

}  // namespace engine
