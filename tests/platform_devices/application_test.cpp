/*
 * Exercises the process-wide settings behind Application's static functions: defaults, request
 * counters, refused values, and the editor and mobile answers that follow from the platform.
 * Static state would carry over from one test to the next, so each test runs on a fixture that
 * holds a ProcessStateGuard. Setters that can refuse a value say so through their bool result, and
 * a refusal leaves the previous value in place.
 */
#include "platform/application.h"
#include "support/process_state_guard.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

class ApplicationTest : public ::testing::Test {
 protected:
  test_support::ProcessStateGuard processState;
};

TEST_F(ApplicationTest, Defaults) {
  EXPECT_EQ(Application::targetFrameRate(), Application::kDefaultFrameRate);
  EXPECT_FALSE(Application::runInBackground());
  EXPECT_EQ(Application::sleepTimeout(), Application::kSystemSleepSetting);
  EXPECT_FALSE(Application::quitRequested());
  EXPECT_EQ(Application::platform(), RuntimePlatform::Android);
  EXPECT_FALSE(Application::isEditor());
  EXPECT_TRUE(Application::isMobilePlatform());
  EXPECT_EQ(Application::memoryReclaimRequests(), 0);
}

TEST_F(ApplicationTest, RequestsAreCountedAndResetClearsThem) {
  Application::quit();
  // Both calls count towards quitRequests(), while exitCode() reports the 3 passed here.
  Application::quit(3);
  for (int i = 0; i < 5; ++i) Application::requestMemoryReclaim();
  EXPECT_TRUE(Application::quitRequested());
  EXPECT_EQ(Application::quitRequests(), 2);
  EXPECT_EQ(Application::exitCode(), 3);
  EXPECT_EQ(Application::memoryReclaimRequests(), 5);

  // Move each setting off its default first, so the checks after reset() cannot pass merely
  // because nothing had changed.
  Application::setTargetFrameRate(60);
  Application::setRunInBackground(true);
  Application::setSleepTimeout(Application::kNeverSleep);
  Application::setPlatform(RuntimePlatform::LinuxEditor);
  Application::setVersion("2.1.0");
  Application::reset();
  EXPECT_FALSE(Application::quitRequested());
  EXPECT_EQ(Application::exitCode(), 0);
  EXPECT_EQ(Application::memoryReclaimRequests(), 0);
  EXPECT_EQ(Application::targetFrameRate(), Application::kDefaultFrameRate);
  EXPECT_FALSE(Application::runInBackground());
  EXPECT_EQ(Application::sleepTimeout(), Application::kSystemSleepSetting);
  EXPECT_EQ(Application::platform(), RuntimePlatform::Android);
  EXPECT_EQ(Application::version(), "1.0");
}

TEST_F(ApplicationTest, SettingsRefuseMeaninglessValues) {
  struct Case {
    int value;
    bool frameRateOk;
    bool sleepOk;
  };
  const Case cases[] = {
      {Application::kDefaultFrameRate, true, true},  // -1 is also kNeverSleep
      {Application::kSystemSleepSetting, false, true},
      {0, false, false},
      {-7, false, false},
      {1, true, true},
      {60, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Each case starts from 30 and 120, which are not in the table, so a kept value can be told
    // from a written one. For 0 both setters return false and the getters still read 30 and 120.
    Application::reset();
    Application::setTargetFrameRate(30);
    Application::setSleepTimeout(120);
    EXPECT_EQ(Application::setTargetFrameRate(c.value), c.frameRateOk);
    EXPECT_EQ(Application::targetFrameRate(), c.frameRateOk ? c.value : 30);
    EXPECT_EQ(Application::setSleepTimeout(c.value), c.sleepOk);
    EXPECT_EQ(Application::sleepTimeout(), c.sleepOk ? c.value : 120);
  }
}

TEST_F(ApplicationTest, PlatformDecidesEditorAndMobile) {
  struct Case {
    RuntimePlatform platform;
    bool editor, mobile;
  };
  for (const Case& c :
       {Case{RuntimePlatform::Android, false, true}, Case{RuntimePlatform::IPhone, false, true},
        Case{RuntimePlatform::LinuxPlayer, false, false}, Case{RuntimePlatform::WindowsEditor, true, false},
        Case{RuntimePlatform::OSXEditor, true, false}}) {
    SCOPED_TRACE(toString(c.platform));
    ASSERT_TRUE(Application::setPlatform(c.platform));
    EXPECT_EQ(Application::isEditor(), c.editor);
    EXPECT_EQ(Application::isMobilePlatform(), c.mobile);
  }
  // 99 matches no platform the loop used and is refused. The value left standing comes from the
  // loop's last case, so reordering the cases changes the expectation below.
  EXPECT_FALSE(Application::setPlatform(static_cast<RuntimePlatform>(99)));
  EXPECT_EQ(Application::platform(), RuntimePlatform::OSXEditor);
}

}  // namespace
}  // namespace engine
