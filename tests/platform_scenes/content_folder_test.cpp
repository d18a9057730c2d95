/*
 * Pins down how ContentFolder turns a starting folder and a written path into a path relative to
 * its root. The first test lays out a root with a file beside it and runs accepted and refused
 * paths through resolve; the second uses a root that is not on disk.
 */
#include "platform/content_folder.h"

#include <gtest/gtest.h>

#include "platform_scenes/scene_fixture.h"

namespace fs = std::filesystem;

TEST(ContentFolder, PathsStayInsideTheFolder) {
  scenes_test::ContentDir outer;
  outer.write("secret.txt", "outside");
  outer.write("content/a/scene.json", "{}");
  outer.write("content/b/image.png", "x");
  fs::create_symlink(outer.path() / "secret.txt", outer.path() / "content/a/leak.txt");
  fs::create_symlink(outer.path() / "content/b", outer.path() / "content/a/linked");
  engine::ContentFolder folder(outer.path() / "content");
  ASSERT_TRUE(folder.valid());
  struct Case {
    const char* from;
    const char* path;
    const char* resolved;  // nullptr: refused
  } cases[] = {
      {"a", "scene.json", "a/scene.json"},
      {"a", "../b/image.png", "b/image.png"},
      {"", "a/./scene.json", "a/scene.json"},
      {"a", "linked/image.png", "a/linked/image.png"},  // a link that stays inside
      {"a", "res://b/image.png", "b/image.png"},
      {"a", "res://../secret.txt", nullptr},
      {"a", "/etc/passwd", nullptr},
      {"a", "../../secret.txt", nullptr},
      {"", "a/../../secret.txt", nullptr},
      {"a", "leak.txt", nullptr},  // a link that leads out
      {"a", "..", nullptr},
      {"a", "", nullptr},
  };
  for (const auto& c : cases) {
    // Declared anew for each case, so a reason left by an earlier refusal can't satisfy the check
    // below.
    std::string why;
    auto r = folder.resolve(c.from, c.path, &why);
    if (c.resolved) {
      ASSERT_TRUE(r) << c.path << ": " << why;
      EXPECT_EQ(*r, c.resolved);
    } else {
      EXPECT_FALSE(r) << c.path;
      EXPECT_FALSE(why.empty()) << c.path;
    }
  }
  // Reading goes through the link as well and yields the one byte written to b/image.png.
  EXPECT_EQ(*folder.read("a/linked/image.png", nullptr), std::vector<std::uint8_t>{'x'});
}

TEST(ContentFolder, AMissingFolderRefusesEverything) {
  engine::ContentFolder folder("/nonexistent/luxmere/content");
  EXPECT_FALSE(folder.valid());
  std::string why;
  EXPECT_FALSE(folder.resolve("", "a.json", &why));
  EXPECT_NE(why.find("does not exist"), std::string::npos);
}
