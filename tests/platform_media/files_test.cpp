/*
 * Checks whole-file reading and atomic replacement against a temporary folder. Contents are
 * written, replaced and read back, and failures are provoked with missing paths, folders and size
 * limits. Counting the folder's entries afterwards shows whether a write left temporary files
 * behind.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "toolkit/temp_dir.h"

namespace {

using toolkit_test::TempDir;

std::vector<std::uint8_t> bytesOf(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

// Counts direct children, folders included, without descending into them.
int entriesIn(const std::filesystem::path& p) {
  int n = 0;
  for (auto& e : std::filesystem::directory_iterator(p)) (void)e, ++n;
  return n;
}

TEST(Files, WriteReadAndReplace) {
  TempDir dir;
  const std::string path = dir.file("a.bin");
  EXPECT_FALSE(engine::fileExists(path));
  std::string error;
  ASSERT_TRUE(engine::writeFileAtomic(path, bytesOf("first content"), &error)) << error;
  EXPECT_TRUE(engine::fileExists(path));
  EXPECT_EQ(engine::readFile(path), bytesOf("first content"));
  ASSERT_TRUE(engine::writeFileAtomic(path, bytesOf("2nd"), &error)) << error;
  EXPECT_EQ(engine::readFile(path), bytesOf("2nd"));
  // Empty content is a valid write: the file stays and has size 0.
  ASSERT_TRUE(engine::writeFileAtomic(path, {}, &error));
  EXPECT_EQ(engine::readFile(path)->size(), 0u);
  EXPECT_EQ(entriesIn(dir.path()), 1);  // no temporary files left
  // A large file is read whole.
  std::vector<std::uint8_t> big(3 << 20);
  // Multiplying by 7 makes neighbouring bytes differ, so a shifted or repeated block would not
  // compare equal.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(engine::writeFileAtomic(path, big));
  auto back = engine::readFile(path);
  EXPECT_EQ(back, big);
  // Sized from the file: no doubling past the end to look for more.
  EXPECT_LT(back->capacity(), big.size() + 4096);
  // A limit equal to the size admits the file; one byte less refuses it unread.
  EXPECT_TRUE(engine::readFile(path, nullptr, big.size()));
  EXPECT_FALSE(engine::readFile(path, nullptr, big.size() - 1));
}

TEST(Files, FailuresAreReportedAndLeaveTheTargetAlone) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(engine::readFile(dir.file("missing"), &error));
  // The message has to name the path that failed.
  EXPECT_NE(error.find("missing"), std::string::npos);
  EXPECT_FALSE(engine::fileExists(dir.path().string()));  // a folder is not a file
  EXPECT_FALSE(engine::readFile(dir.path().string(), &error));
  const std::string path = dir.file("keep");
  ASSERT_TRUE(engine::writeFileAtomic(path, bytesOf("keep me")));
  EXPECT_FALSE(engine::readFile(path, &error, 3));  // larger than allowed
  EXPECT_NE(error.find("too large"), std::string::npos);
  // Missing parent folders are not created on the way.
  EXPECT_FALSE(engine::writeFileAtomic(dir.file("no/such/folder/x"), bytesOf("x"), &error));
  EXPECT_FALSE(error.empty());
  std::filesystem::create_directory(dir.file("sub"));
  // The target is a folder, which must survive the attempt to replace it.
  EXPECT_FALSE(engine::writeFileAtomic(dir.file("sub"), bytesOf("x"), &error));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("sub")));
  EXPECT_FALSE(engine::writeFileAtomic("", bytesOf("x"), &error));
  EXPECT_EQ(engine::readFile(path), bytesOf("keep me"));
  // Just "keep" and "sub" remain, so the failed writes left nothing of their own.
  EXPECT_EQ(entriesIn(dir.path()), 2);
}

}  // namespace
