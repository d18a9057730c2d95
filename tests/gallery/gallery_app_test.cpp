// The headless app: its options, its start-up run in-process, and the program's exit codes.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gallery/gallery.h"
#include "host.h"
#include "options.h"
#include "startup_trace.h"
#include "support/content_copy.h"

using gallery_app::parseOptions;

namespace {

// Puts a program name in argv[0], so parseOptions receives the same count and array as main would.
// The array lives only for this call; the literals it points to live on.
gallery_app::ParsedOptions parse(std::initializer_list<const char*> args) {
  std::vector<const char*> argv{"gallery"};
  argv.insert(argv.end(), args.begin(), args.end());
  return parseOptions(static_cast<int>(argv.size()), argv.data());
}

// The expected numbers (60, 30, 2.5) are exact in binary, which is why plain equality is enough
// here. A value such as 0.1 would need a tolerance.
TEST(GalleryOptions, DefaultsAndValues) {
  const auto d = parse({});
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.options.fps, 60.0f);
  EXPECT_EQ(d.options.seconds, 0.0);
  EXPECT_FALSE(d.options.log || d.options.brokenDemo || d.options.help);

  const auto p = parse({"--fps", "30", "--seconds", "2.5", "--log", "--broken-demo"});
  ASSERT_TRUE(p.ok()) << p.error;
  EXPECT_EQ(p.options.fps, 30.0f);
  EXPECT_EQ(p.options.seconds, 2.5);
  EXPECT_TRUE(p.options.log && p.options.brokenDemo);
  EXPECT_TRUE(parse({"--help"}).options.help);
  const auto c = parse({"--content", "my/gallery", "--check-content", "other"});
  ASSERT_TRUE(c.ok()) << c.error;
  EXPECT_EQ(c.options.content, "my/gallery");
  EXPECT_EQ(c.options.checkContent, "other");
}

// Each row is matched by a piece of the message, so wording may change as long as the option name
// or the quoted bad value stays. Rows that mention just the option do not pin which bound was
// broken.
TEST(GalleryOptions, BadCommandLinesAreRefusedWithAReason) {
  struct Case {
    std::vector<const char*> args;
    const char* mentions;
  };
  // "60x" catches a parser that stops at the first character that is no digit. "nan" and "inf" are
  // here because the standard float parsers accept them as numbers, so they need a check of their
  // own. --tour with --script appears in both orders, so that refusal must not depend on which
  // comes first.
  const Case cases[] = {
      {{"--fps"}, "--fps needs a value"},
      {{"--fps", "0"}, "--fps"},
      {{"--fps", "abc"}, "'abc'"},
      {{"--fps", "60x"}, "'60x'"},
      {{"--fps", "nan"}, "'nan'"},
      {{"--fps", "5000"}, "--fps"},
      {{"--seconds", "-1"}, "--seconds"},
      {{"--seconds", "inf"}, "'inf'"},
      {{"--frobnicate"}, "unknown option '--frobnicate'"},
      // Options that contradict each other are refused, not one of them dropped.
      {{"--tour", "--script", "visit.txt"}, "give one of them"},
      {{"--script", "visit.txt", "--tour"}, "give one of them"},
      {{"--tour", "--seconds", "3"}, "--seconds cannot be combined"},
      {{"--script", "visit.txt", "--seconds", "3"}, "--seconds cannot be combined"},
      {{"--window", "--frames", "out"}, "--window"},
      {{"--window", "--tour"}, "--window"},
      // Picture options with bad values.
      {{"--size", "0x0"}, "--size: '0x0'"},
      {{"--size", "640"}, "--size: '640'"},
      {{"--size", "640x-4"}, "--size"},
      {{"--every", "0"}, "--every"},
      {{"--snapshot", "3"}, "--snapshot: '3'"},
      {{"--snapshot", "x=a.png"}, "--snapshot"},
      {{"--snapshot", "3=a.jpg"}, "--snapshot"},
      {{"--contact-sheet", "sheet"}, "--contact-sheet"},
      {{"--frames"}, "--frames needs a value"},
      {{"--content"}, "--content needs a folder"},
      {{"--check-content"}, "--check-content needs a folder"},
  };
  for (const Case& c : cases) {
    // The helper above takes an initializer list, which cannot be built from a vector at run time,
    // so the argument array is put together again here.
    std::vector<const char*> argv{"gallery"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = parseOptions(static_cast<int>(argv.size()), argv.data());
    EXPECT_FALSE(r.ok()) << c.mentions;
    EXPECT_NE(r.error.find(c.mentions), std::string::npos) << r.error;
  }
}

// Looks for the text anywhere in a line, so times in front and details behind do not matter. It
// says nothing about the order of lines or how often one occurs, and a report without lines gives
// false.
bool hasLine(const gallery_app::StartupReport& r, const std::string& text) {
  for (const auto& l : r.lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

TEST(GalleryHost, DemoStartUpRunsAndIsTraced) {
  gallery_app::Host host(60.0f, demo::DemoOptions{});
  const auto r = gallery_app::runStartup(host, 60.0, nullptr);
  ASSERT_EQ(r.outcome, gallery_app::StartupOutcome::Running);
  EXPECT_GT(r.seconds, 5.0);  // 4 s of zoom after the loads
  EXPECT_LT(r.seconds, 10.0);
  const auto slots = demo::demoSlots();
  ASSERT_FALSE(slots.empty());
  // Built from the demo's own slots, so a painting added to the demo needs no edit here. Slot
  // numbers start at 0: with five slots the last line expected is "slot 4" and its name.
  std::vector<std::string> expected = {"scene \"Loading\" opened",
                                       "phase Loading: " + std::to_string(slots.size()) + " painting slots",
                                       "phase Zooming",
                                       "input accepted",
                                       "screen fade 1: finished",
                                       "start-up zoom finished: camera rig at (0.000, 1.685, 2.900)",
                                       "slot " + std::to_string(slots.size() - 1) + " " + slots.back().name,
                                       "phase Running"};
  // A slot with a scene must leave two lines, loaded and then prepared. A slot without one uses
  // the shared fallback scene, so just its preparation is expected.
  for (const auto& s : slots) {
    if (s.hasScene) {
      expected.push_back("painting " + s.name + ": scene \"" + s.name + "_Main\" loaded");
      expected.push_back("painting " + s.name + ": prepared from its scene");
    } else {
      expected.push_back("painting " + s.name + ": prepared from the shared \"Fallback_Main\"");
    }
  }
  for (const auto& e : expected) EXPECT_TRUE(hasLine(r, e)) << e;
  Gallery* g = host.gallery();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->phase(), Gallery::Phase::Running);
}

TEST(GalleryHost, BrokenDemoReportsThePanel) {
  demo::DemoOptions o;
  o.broken = true;
  gallery_app::Host host(60.0f, o);
  const auto r = gallery_app::runStartup(host, 60.0, nullptr);
  EXPECT_EQ(r.outcome, gallery_app::StartupOutcome::Failed);
  EXPECT_EQ(r.panelText, Gallery::kFatalErrorText);
  EXPECT_TRUE(hasLine(r, "phase Failed"));
  // A successful start-up takes more than 5 s, so this bound shows that the failure is reported
  // early instead of after the length of a normal run.
  EXPECT_LT(r.seconds, 5.0);
}

// The -1 stays when the program could not be started and is also set when it did not exit
// normally. No exit code check below accepts it, so these cases cannot pass for a real result.
struct ProgramRun {
  int exitCode = -1;
  std::string output;
};

// The arguments reach the shell as written: it splits them at spaces, so a path passed here must
// contain none. popen reads standard output alone, hence the redirection that brings error
// messages into the same text.
ProgramRun runGallery(const std::string& args) {
  const char* dir = std::getenv("LUXMERE_BUILD_DIR");
  ProgramRun r;
  if (!dir) return r;
  const std::string cmd = std::string(dir) + "/apps/gallery/gallery " + args + " 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
  // The loop has read to the end of the output before this waits for the program, so a long trace
  // cannot leave the child stuck on a full pipe.
  const int status = pclose(p);
  // pclose returns a wait status, not the exit code, so the code has to be unpacked. A program
  // ended by a signal has none and gives -1.
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class GalleryProgram : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running, so a run without the build folder shows as
  // skipped rather than as a row of failed exit codes.
  void SetUp() override {
    if (!std::getenv("LUXMERE_BUILD_DIR")) GTEST_SKIP() << "LUXMERE_BUILD_DIR is not set (run through ctest)";
  }
};

TEST_F(GalleryProgram, ExitsZeroOnceTheGalleryRuns) {
  const ProgramRun r = runGallery("--fps 30");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("30 frames per second"), std::string::npos);
  EXPECT_NE(r.output.find("phase Running"), std::string::npos);
  EXPECT_NE(r.output.find("gallery running after"), std::string::npos);
}

TEST_F(GalleryProgram, ExitsOneAndPrintsThePanelWhenStartUpFails) {
  const ProgramRun r = runGallery("--broken-demo");
  EXPECT_EQ(r.exitCode, 1) << r.output;
  // Searched as one string, so the three panel lines must follow each other directly, each with
  // its margin. The in-process test compares with the gallery's constant; this one holds the
  // literal words, so a new panel text must be changed here too.
  EXPECT_NE(
      r.output.find("  | Sorry! Resources missing!\n  | Try rebooting the device or\n  | add storage permission!\n"),
      std::string::npos)
      << r.output;
}

// Exit code 2 means the request itself was refused, apart from 1 for a start-up that failed. The
// message quotes the bad value and the usage follows.
TEST_F(GalleryProgram, HelpAndBadOptions) {
  const ProgramRun help = runGallery("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.output.find("--broken-demo"), std::string::npos);
  const ProgramRun bad = runGallery("--fps zero");
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.output.find("'zero'"), std::string::npos);
  EXPECT_NE(bad.output.find("usage:"), std::string::npos);
}

// This guards against a give-up limit that is too short in simulated time: one of 60 seconds would
// stop this run with about 30 frames still to go.
TEST_F(GalleryProgram, OneFramePerSecondStillStartsUp) {
  // Start-up takes about 90 frames whatever the rate: 90 simulated seconds at one frame a second.
  const ProgramRun r = runGallery("--fps 1");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("gallery running after"), std::string::npos) << r.output;
}

// A script file written for one test; removed when the test ends.
class ScriptFile {
 public:
  explicit ScriptFile(const std::string& text) {
    // mkstemp writes the unique name over the six X characters, so this must be a writable array,
    // not a pointer to a literal. It also creates the file, so parallel test runs do not share
    // one.
    char path[] = "/tmp/gallery_app_script_XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0) {
      if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) path_.clear();
      close(fd);
      path_ = path;
    }
  }
  ~ScriptFile() {
    // An empty path means that no file was created, so there is nothing to remove.
    if (!path_.empty()) unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST_F(GalleryProgram, ScriptsThatPlayNothingAreRefused) {
  struct Case {
    const char* what;
    std::string args;
    const char* mentions;
  };
  // These must outlive the loop below, since the program opens the files by name in each run. A
  // lone "end" counts as no event, just like an empty file.
  ScriptFile empty(""), comments("# nothing here\n\n"), onlyEnd("3 end\n");
  const Case cases[] = {
      {"a folder", "--script /tmp", "is a folder, not a script file"},
      {"an empty file", "--script " + empty.path(), "no events to play"},
      {"only comments", "--script " + comments.path(), "no events to play"},
      {"only the end", "--script " + onlyEnd.path(), "no events to play"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProgramRun r = runGallery(c.args);
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find(c.mentions), std::string::npos) << r.output;
    // Refused before anything runs: no banner, no summary claiming a visit.
    EXPECT_EQ(r.output.find("frames per second"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("summary"), std::string::npos) << r.output;
  }
}

TEST_F(GalleryProgram, InputBeforeStartUpIsTracedAsIgnored) {
  // At 1 s the gallery is still starting, and by 8 s it accepts input, so one script covers both
  // sides. A longer start-up would need a later second press.
  ScriptFile script("1 press main\n8 press right\n9 end\n");
  const ProgramRun r = runGallery("--trace-every 0 --script " + script.path());
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("1.000  input    1 press main  (ignored: still starting)\n"), std::string::npos) << r.output;
  // The line break right after "right" matters: it proves that no "(ignored" note follows the
  // command.
  EXPECT_NE(r.output.find("8.000  input    8 press right\n"), std::string::npos) << r.output;
}

TEST_F(GalleryProgram, HeadsetCommandsInAPhoneScriptAreWarnedAboutByLine) {
  ScriptFile script("7 tap 960 540\n# a comment\n8 press right\n9 look 20 0\n10 end\n");
  const ProgramRun phone = runGallery("--trace-every 0 --device phone --script " + script.path());
  EXPECT_EQ(phone.exitCode, 0) << phone.output;
  EXPECT_NE(phone.output.find("line 3: warning: '8 press right' needs a headset; a phone ignores it"),
            std::string::npos)
      << phone.output;
  EXPECT_NE(phone.output.find("line 4: warning: '9 look 20 0'"), std::string::npos) << phone.output;
  EXPECT_EQ(phone.output.find("line 1: warning"), std::string::npos) << phone.output;
  const ProgramRun headset = runGallery("--trace-every 0 --device headset --script " + script.path());
  EXPECT_EQ(headset.output.find("warning"), std::string::npos) << headset.output;
}

TEST_F(GalleryProgram, ChecksAndRunsContentFolders) {
  const ProgramRun ok = runGallery("--check-content " + demo::demoContentFolder().string());
  EXPECT_EQ(ok.exitCode, 0) << ok.output;
  EXPECT_NE(ok.output.find("content is valid"), std::string::npos) << ok.output;

  content_test::ContentCopy added;
  added.addPainting("Meadow", "Kelvane", "Nocturne", "[0.9, 0.7]", "0.05");
  const ProgramRun run = runGallery("--content " + added.path().string());
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("painting Meadow: prepared from its scene (lists from the scene root)"), std::string::npos)
      << run.output;
  // The demo fills slots 0 to 4, so the added painting comes last, at 5.
  EXPECT_NE(run.output.find("slot 5 Meadow"), std::string::npos) << run.output;

  // Two problems in two files: both are listed, each with its place; the app does not start.
  content_test::ContentCopy broken;
  // The second "Kelvane" lands at index 5 of the row, after the five paintings already there. The
  // expected places (2:73 here, 3:12 for the frame) are line and column in the edited files, so
  // reformatting the demo's JSON means updating them.
  broken.replace("gallery.json", "\"Nocturne\"", "\"Nocturne\", \"Kelvane\"");
  broken.replace("paintings/Orchard/painting.json", "\"frame\": 0.05", "\"frame\": \"wide\"");
  const std::string folder = broken.path().string();
  // Checking and running must refuse the same folder with the same messages and exit code.
  for (const std::string option : {"--check-content ", "--content "}) {
    SCOPED_TRACE(option);
    const ProgramRun bad = runGallery(option + folder);
    EXPECT_EQ(bad.exitCode, 2) << bad.output;
    EXPECT_NE(
        bad.output.find(folder + "/gallery.json:2:73: $.paintings[5]: the painting 'Kelvane' is already in the row"),
        std::string::npos)
        << bad.output;
    EXPECT_NE(bad.output.find(folder + "/paintings/Orchard/painting.json:3:12: $.frame: expected \"frame\""),
              std::string::npos)
        << bad.output;
    EXPECT_EQ(bad.output.find("phase Loading"), std::string::npos) << bad.output;
  }
}

TEST_F(GalleryProgram, LogEchoesTheEngineLog) {
  // The broken demo still begins to build the gallery, so the log line appears although the run
  // ends with exit code 1.
  const ProgramRun r = runGallery("--log --broken-demo");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("Gallery:InitGallery BEGIN"), std::string::npos) << r.output;
}

}  // namespace
