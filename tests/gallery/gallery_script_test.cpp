/*
 * Takes gallery input scripts from text to finished visits. parseScript yields timed events and an
 * end time or throws ScriptError; ScriptPlayer feeds such events into a World frame by frame, and
 * ScriptedRun is fed through a Host, writing a trace and gathering a summary. The tests follow
 * that path: the parser alone, the built program as a child process, the player on a bare World,
 * then whole runs. The whole runs first reset VRInput, whose state is static and would otherwise
 * carry over from an earlier run in the same process.
 */
#include "script.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host.h"
#include "input/vr_input.h"
#include "platform/application.h"
#include "platform/headset.h"
#include "platform/input.h"
#include "platform/world.h"
#include "startup_trace.h"
#include "tour.h"

using gallery_app::EventKind;
using gallery_app::parseScript;
using gallery_app::ScriptError;

namespace {

// Pins how each command's words land in an event. The end time counts the last event's duration:
// `point` starts at 6 and lasts 0.5, so the run ends at 6 + 0.5 + 1 = 7.5.
TEST(GalleryScript, ParsesEveryCommand) {
  const auto s = parseScript(
      "# a comment line\n"
      "\n"
      "0.5 press main   # trailing comment\n"
      "1 hold right 0.25\n"
      "1.5 back\n"
      "2 tap 960 540\n"
      "2.5 drag 100 500 900 500 0.5\n"
      "3 pinch 960 540 200 600 0.4\n"
      "3.5 gyro 30 -10 1\n"
      "4 look 15 5\n"
      "4 look 0 0 2\n"
      "6 controller right\n"
      "6 point -20 0 0.5\n");
  ASSERT_EQ(s.events.size(), 11u);
  EXPECT_EQ(s.events[0].kind, EventKind::Press);
  EXPECT_EQ(s.events[0].button, engine::HeadsetButton::One);
  EXPECT_EQ(s.events[0].line, 3);
  EXPECT_EQ(s.events[0].text, "0.5 press main");
  EXPECT_EQ(s.events[1].button, engine::HeadsetButton::DpadRight);
  EXPECT_FLOAT_EQ(s.events[1].duration, 0.25f);
  EXPECT_EQ(s.events[3].kind, EventKind::Tap);
  EXPECT_FLOAT_EQ(s.events[3].a[0], 960.0f);
  EXPECT_FLOAT_EQ(s.events[4].duration, 0.5f);
  // A duration given last is kept apart from the coordinates: pinch fills a[0] to a[3] with 960,
  // 540, 200 and 600, and its 0.4 goes to `duration`.
  EXPECT_FLOAT_EQ(s.events[5].a[3], 600.0f);
  EXPECT_FLOAT_EQ(s.events[6].a[1], -10.0f);
  // The third number of `look` is optional and its absence means a duration of 0, while the next
  // event gives 2.
  EXPECT_FLOAT_EQ(s.events[7].duration, 0.0f);
  EXPECT_FLOAT_EQ(s.events[8].duration, 2.0f);
  EXPECT_EQ(s.events[9].controller, engine::Controller::RightHand);
  // Without `end` the script runs one second past its last event.
  EXPECT_DOUBLE_EQ(s.endTime, 7.5);
}

// `end` replaces the one-second tail, which would have given 2.0 here, and leaves no event of its
// own, hence a single event for two lines.
TEST(GalleryScript, EndSetsTheRunLength) {
  const auto s = parseScript("1 press main\n20 end\n");
  EXPECT_DOUBLE_EQ(s.endTime, 20.0);
  EXPECT_EQ(s.events.size(), 1u);
}

TEST(GalleryScript, BadLinesNameTheirLineNumber) {
  // `line` is where the error must be reported and `words` a fragment of its message, so wording
  // around the fragment may change. Near-identical inputs differ on purpose: 1e400 overflows a
  // double and is no time at all, while 1e300 is a finite number that fails the length limit.
  struct Case {
    const char* text;
    int line;
    const char* words;
  } cases[] = {
      {"1 press main\nx press main\n", 2, "expected a time"},
      {"-1 press main\n", 1, "expected a time"},
      {"2 press main\n1 press main\n", 2, "earlier"},
      {"1 jump\n", 1, "unknown command 'jump'"},
      {"1 press\n", 1, "needs a name"},
      {"1 press elbow\n", 1, "unknown name 'elbow'"},
      {"1 tap 10\n", 1, "takes 2 numbers, got 1"},
      {"1 tap 10 ten\n", 1, "not a number"},
      {"1 tap 10 nan\n", 1, "not a number"},
      {"1 hold main -2\n", 1, "negative"},
      {"1 look 0 95\n", 1, "pitch"},
      {"1\n", 1, "missing command"},
      {"1 end\n2 press main\n", 2, "after 'end'"},
      {"1 pinch 0 0 -5 10 1\n", 1, "distances"},
      {"1 drag 1 2 3 4\n", 1, "takes 5 numbers, got 4"},
      {"1 look 0\n", 1, "takes 2 or 3 numbers, got 1"},
      {"1 controller\n", 1, "needs a name"},
      // Hostile numbers: none may reach the devices as infinity, nor make the run last for ever.
      {"1e400 press main\n", 1, "expected a time"},
      {"1e300 press main\n", 1, "beyond the longest script"},
      {"86400.5 press main\n", 1, "beyond the longest script"},
      {"1 hold main 1e9\n", 1, "longer than the longest script"},
      {"1 look 10 0 1e300\n", 1, "longer than the longest script"},
      {"1 tap 1e39 5\n", 1, "out of range"},
      {"1 look -2e6 0\n", 1, "out of range"},
      {"1 tap 10 -inf\n", 1, "not a number"},
      {"1 tap 10 0x\n", 1, "not a number"},
      {"1 tap 10 5\n2 \x01\xff\n", 2, "unknown command"},
  };
  for (const auto& c : cases) {
    try {
      parseScript(c.text);
      // Reached only when nothing was thrown. The failure is non-fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ScriptError& e) {
      EXPECT_EQ(e.line(), c.line) << c.text;
      EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
      // rfind with position 0 can match only at the start, which makes this a prefix test: the
      // message must open with the line number, not just contain it.
      EXPECT_EQ(std::string(e.what()).rfind("line " + std::to_string(c.line) + ":", 0), 0u) << e.what();
    }
  }
}

// Very long lines and words: still one short message naming the line, and nothing lost before it.
TEST(GalleryScript, LongLinesGiveShortMessages) {
  // One mebibyte of digits is a well-formed number far too large for a double, whereas the same
  // length of 'x' is not a number or a known word. The two reach different errors.
  const std::string huge(1 << 20, '9');
  const std::string junk(1 << 20, 'x');
  const std::string cases[] = {
      "0.5 press main\n" + junk + "\n",
      "0.5 press main\n1 tap " + huge + " 5\n",
      "0.5 press main\n1 press " + junk + "\n",
      "0.5 press main\n1 tap 1 2" + std::string(1 << 16, ' ') + "3\n",
  };
  for (const std::string& text : cases) {
    try {
      parseScript(text);
      ADD_FAILURE() << "accepted a line of " << text.size() << " characters";
    } catch (const ScriptError& e) {
      EXPECT_EQ(e.line(), 2);
      // The bound fails if the message quotes the offending word or line whole. The failure output
      // is itself cut to 300 characters for the same reason.
      EXPECT_LT(std::string(e.what()).size(), 200u) << std::string(e.what()).substr(0, 300);
    }
  }
  // Long but sound: a comment or blank padding is no error.
  const auto s = parseScript("0.5 press main # " + junk + "\n" + std::string(1 << 16, ' ') + "\n2 back\n");
  ASSERT_EQ(s.events.size(), 2u);
  EXPECT_EQ(s.events[1].line, 3);
}

TEST(GalleryScript, EdgesThatAreAccepted) {
  // A byte-order mark before the first line, CR-LF line ends, and a time too small to represent.
  const auto s = parseScript(
      "\xEF\xBB\xBF"
      "1e-400 back\r\n0.5 press main\r\n");
  ASSERT_EQ(s.events.size(), 2u);
  // The mark must be skipped before the time is read, or the first line would fail with a bad
  // time. The stored text holds neither the mark nor the carriage return.
  EXPECT_EQ(s.events[0].kind, EventKind::Back);
  EXPECT_EQ(s.events[0].text, "1e-400 back");
  // Underflow may give zero or a tiny denormal, so the test asks for a bound and not for exact
  // zero.
  EXPECT_LT(s.events[0].time, 1e-300);
  EXPECT_EQ(s.events[1].text, "0.5 press main");
  EXPECT_DOUBLE_EQ(s.endTime, 1.5);
  // The largest numbers allowed are taken as written.
  const auto m = parseScript("86400 hold main 0\n86400 tap 1000000 -1000000\n");
  // Both limits are inclusive: 86400 passes where 86400.5 is refused, and a million passes where
  // two million is not. Two events may also share a time, as only an earlier one is an error.
  EXPECT_FLOAT_EQ(m.events[1].a[0], 1e6f);
  EXPECT_FLOAT_EQ(m.events[1].a[1], -1e6f);
}

TEST(GalleryScript, MissingFileIsAnError) {
  // A file that cannot be opened throws the same type as a bad line, so one handler covers both.
  EXPECT_THROW(gallery_app::loadScript("/nonexistent/dir/script.txt"), ScriptError);
}

// The program: a script that cannot be parsed ends the run with exit code 2 and names the line.
TEST(GalleryScript, ProgramExitsTwoOnABadScript) {
  // The test needs the built binary, so it skips when the variable is unset or the program is not
  // executable.
  const char* dir = std::getenv("LUXMERE_BUILD_DIR");
  if (!dir) GTEST_SKIP() << "LUXMERE_BUILD_DIR is not set (run through ctest)";
  const std::string program = std::string(dir) + "/apps/gallery/gallery";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << program << " is not built";
  // mkstemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char path[] = "/tmp/gallery_script_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string text = "0.5 press main\n# fine so far\n2 look 0 nan\n";
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  // popen captures standard output only; the redirect brings error messages into the same pipe.
  const std::string cmd = program + " --script " + path + " 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  // Reads until end of file before pclose, so the child cannot stall on a full pipe while the test
  // waits for it.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  const int status = pclose(p);
  unlink(path);
  // pclose returns a wait status, not an exit code, and WEXITSTATUS means something only after a
  // normal exit.
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 2) << out;
  EXPECT_NE(out.find("line 3: not a number: 'nan'"), std::string::npos) << out;
  // The banner belongs to a run; a script that cannot run gets none.
  EXPECT_EQ(out.find("frames per second"), std::string::npos) << out;
}

// The player turns events into device edges frame by frame.
TEST(GalleryScript, PlayerFeedsPressesTapsAndHolds) {
  engine::World w;
  gallery_app::ScriptPlayer p(parseScript("0.05 press main\n0.1 hold left 0.1\n0.2 tap 100 200\n"),
                              gallery_app::Device::Headset);
  auto& hs = w.service<engine::Headset>();
  auto& in = w.service<engine::Input>();
  const float dt = 0.05f;
  int mainDown = 0, mainUp = 0, leftHeldFrames = 0, began = 0, ended = 0;
  for (int f = 0; f < 10; ++f) {
    // Feeding comes before the step, and the edges are read after it, while they belong to this
    // frame. Ten frames of 0.05 s cover the three events, the last at 0.2 s.
    p.feed(w, dt);
    w.step(dt);
    mainDown += hs.getButtonDown(engine::HeadsetButton::One);
    mainUp += hs.getButtonUp(engine::HeadsetButton::One);
    leftHeldFrames += hs.getButton(engine::HeadsetButton::DpadLeft);
    for (int i = 0; i < in.touchCount(); ++i) {
      began += in.touch(i).phase == engine::TouchPhase::Began;
      ended += in.touch(i).phase == engine::TouchPhase::Ended;
      EXPECT_FLOAT_EQ(in.touch(i).position.x, 100.0f);
    }
  }
  EXPECT_EQ(mainDown, 1);
  EXPECT_EQ(mainUp, 1);
  // A hold of 0.1 s spans two frames of 0.05 s; a third is allowed because summed float times can
  // fall on either side of the release.
  EXPECT_GE(leftHeldFrames, 2);
  EXPECT_LE(leftHeldFrames, 3);
  EXPECT_EQ(began, 1);
  EXPECT_EQ(ended, 1);
  // The script runs to about 1.2 s and the loop stops near 0.5 s, so a second is added to ask
  // about a time past the end.
  EXPECT_TRUE(p.finished(w.time().time + 1.0));
}

TEST(GalleryScript, GyroTurnReachesItsAttitude) {
  engine::World w;
  gallery_app::ScriptPlayer p(parseScript("0 gyro 30 10 0.5\n"), gallery_app::Device::Phone);
  auto& in = w.service<engine::Input>();
  in.setGyroEnabled(true);
  // Forty frames are about 0.67 s, which leaves some ten frames after the 0.5 s turn for the
  // attitude to stay at its target.
  for (int f = 0; f < 40; ++f) {
    p.feed(w, 1.0f / 60.0f);
    w.step(1.0f / 60.0f);
  }
  // The gyro reports in its own axes; multiplying by c on the left and r on the right brings the
  // attitude into the world's. The script gives yaw before pitch, so `30 10` becomes euler(10, 30,
  // 0).
  const engine::Quat c(0.5f, 0.5f, -0.5f, 0.5f), r(0, 0, 1, 0);
  const engine::Quat mw = c * in.gyroAttitude() * r;
  EXPECT_TRUE(mw == engine::Quat::euler(10.0f, 30.0f, 0.0f));
}

}  // namespace

namespace {

// The example in the README visits two different paintings, as its name says.
TEST(GalleryScript, ExampleVisitsTwoPaintings) {
  Luxmere::VRInput::ResetState();
  gallery_app::Host host(60.0f, demo::DemoOptions{});
  gallery_app::setupDevice(host.world(), gallery_app::Device::Headset);
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  gallery_app::ScriptedRun run(
      gallery_app::loadScript(std::string(LUXMERE_SOURCE_DIR) + "/apps/gallery/examples/visit_two_paintings.txt"),
      gallery_app::RunOptions{}, sink);
  // The callback holds `run` by reference, so `run` must stay alive for as long as the host is
  // stepped.
  host.setFeed([&run](engine::World& w, float dt) { run.feed(w, dt); });
  ASSERT_EQ(gallery_app::runStartup(host, 60.0, nullptr).outcome, gallery_app::StartupOutcome::Running);
  gallery_app::runToEnd(host, run, sink);
  std::fclose(sink);
  const auto& visited = run.summary().visited;
  // The count is asserted fatally because the next line indexes both entries.
  ASSERT_EQ(visited.size(), 2u);
  EXPECT_NE(visited[0], visited[1]);
}

// The built-in tour on every device: into the centred painting, a drift, back out to the gallery;
// on the headset on to the blinking figure and the swarm, which the back-button menu leaves.
TEST(GalleryTour, VisitsAPaintingAndReturnsOnEveryDevice) {
  for (gallery_app::Device dev :
       {gallery_app::Device::Headset, gallery_app::Device::Phone, gallery_app::Device::Cardboard}) {
    SCOPED_TRACE(gallery_app::toString(dev));
    Luxmere::VRInput::ResetState();
    gallery_app::Host host(60.0f, demo::DemoOptions{});
    gallery_app::setupDevice(host.world(), dev);
    std::FILE* sink = std::tmpfile();
    ASSERT_NE(sink, nullptr);
    gallery_app::RunOptions ro;
    ro.device = dev;
    // The device picks the tour text and is also set in the options before the run is built, so
    // script and run agree on it.
    gallery_app::ScriptedRun run(parseScript(gallery_app::tourScript(dev)), ro, sink);
    host.setFeed([&run](engine::World& w, float dt) { run.feed(w, dt); });
    const auto report = gallery_app::runStartup(host, 60.0, nullptr);
    ASSERT_EQ(report.outcome, gallery_app::StartupOutcome::Running);
    gallery_app::runToEnd(host, run, sink);
    const auto& s = run.summary();
    // The tolerance of 0.05 s is three frames at 60 per second. The way back is expected to take 1
    // / 0.6, about 1.67 s, against 10 s going in.
    EXPECT_NEAR(s.entryTime, 10.0, 0.05);
    EXPECT_NEAR(s.returnTime, 1.0 / 0.6, 0.05);
    // Drift may begin only ten seconds after the entry has finished: with a 10 s entry, no sooner
    // than about 19.95 s after it started.
    EXPECT_GT(s.driftStarted, s.entryStarted + s.entryTime + 10.0 - 0.05);
    const bool headset = dev == gallery_app::Device::Headset;
    ASSERT_EQ(s.visited.size(), headset ? 3u : 1u);
    EXPECT_EQ(s.visited[0], "Orchard");
    if (headset) {
      EXPECT_EQ(s.visited[1], "Kelvane");
      EXPECT_EQ(s.visited[2], "Lantern");
    }
    EXPECT_TRUE(s.endedInGallery);
    // Leaving by the back key must return to the gallery without asking the application to quit.
    EXPECT_FALSE(engine::Application::quitRequested());
    // The trace names the turns and the midpoint.
    std::rewind(sink);
    // The sink was just written, so it has to be rewound before reading. `c` is an int so that EOF
    // stays distinct from any byte.
    std::string trace;
    for (int c; (c = std::fgetc(sink)) != EOF;) trace.push_back(static_cast<char>(c));
    std::fclose(sink);
    EXPECT_NE(trace.find("transition into Orchard starts"), std::string::npos);
    EXPECT_NE(trace.find("midpoint: gallery room off"), std::string::npos);
    EXPECT_NE(trace.find("midpoint: gallery room on"), std::string::npos);
    EXPECT_NE(trace.find("Portal"), std::string::npos);
    if (headset) {
      EXPECT_NE(trace.find("effects  blinks "), std::string::npos);
      EXPECT_NE(trace.find("swarm 3000 particles"), std::string::npos);
      EXPECT_NE(trace.find("back key SHORT_PRESS"), std::string::npos);
    }
  }
}

}  // namespace
