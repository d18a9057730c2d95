// Content problems in the engine log: said once per file and reason, on the problem stream
// whatever the echo, and never with a file's raw bytes.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/log.h"

namespace {

// The stream stands at its end after the writes. Rewinding it is also what C requires between
// writing and reading the same stream.
std::string readAll(std::FILE* f) {
  std::rewind(f);
  std::string s;
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

TEST(LogProblem, IsSaidOncePerFileAndReasonWithoutRawBytes) {
  engine::Log::clear();
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(out);
  engine::Log::setProblemEcho(out);
  // The length is given because the bytes contain a zero, at which a string built from the bare
  // literal would end.
  const std::string bytes("\x89PNG\r\n\x1a\n\x00\x01\xff", 11);
  engine::Log::problem("paintings/A/world.glb", "not a valid glTF file: last read '" + bytes + "'");
  engine::Log::problem("paintings/A/world.glb", "not a valid glTF file: last read '" + bytes + "'");
  engine::Log::problem("paintings/B/world.glb", "not a valid glTF file");
  engine::Log::problem("paintings/A/layer_0.png", std::string(1000, 'x'));
  // Detached before the file is closed, so the log is not left with a closed stream.
  engine::Log::setProblemEcho(nullptr);
  const std::string text = readAll(out);
  std::fclose(out);
  EXPECT_EQ(engine::Log::count("content problem: paintings/A/world.glb: not a valid glTF file"), 1u);
  EXPECT_EQ(engine::Log::count("content problem: paintings/B/world.glb"), 1u);
  // Each newline in the bytes becomes a space and the other unprintable bytes become \x escapes,
  // so \r\n reads as "\x0d ".
  EXPECT_NE(text.find("content problem: paintings/A/world.glb: not a valid glTF file: last read "
                      "'\\x89PNG\\x0d \\x1a \\x00\\x01\\xff'\n"),
            std::string::npos)
      << text;
  // A reason of 1000 characters is cut to its first 300 and marked with dots.
  EXPECT_NE(text.find("content problem: paintings/A/layer_0.png: " + std::string(300, 'x') + "...\n"),
            std::string::npos);
  std::size_t lines = 0;
  for (char c : text) {
    lines += c == '\n';
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7f)) << int(c);
  }
  // Four calls give three lines because the repeated one is dropped.
  EXPECT_EQ(lines, 3u);
  // Cleared with the log: said again after.
  engine::Log::clear();
  engine::Log::problem("paintings/B/world.glb", "not a valid glTF file");
  EXPECT_EQ(engine::Log::count("content problem: paintings/B/world.glb"), 1u);
}

}  // namespace
