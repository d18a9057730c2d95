#include "platform/image_prefetch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "image_files.h"
#include "platform/files.h"
#include "support/process_state_guard.h"

namespace {

namespace fs = std::filesystem;
using engine::ImagePrefetch;
using engine::Texture;

class ImagePrefetchTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("luxmere-prefetch-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    ImagePrefetch::configure(2, std::size_t(64) << 20);
  }
  void TearDown() override {
    ImagePrefetch::configure(2, std::size_t(512) << 20);
    fs::remove_all(dir);
  }
  // A w x h RGBA image whose pixels depend on `seed`.
  std::string image(const std::string& name, int w, int h, int seed) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7 + seed * 31);
    const std::string path = (dir / name).string();
    EXPECT_TRUE(media_test::writePng(path, w, h, PNG_FORMAT_RGBA, px.data()));
    return path;
  }
  static Texture direct(const std::string& path, const engine::ImageLimits& limits = {}) {
    Texture t;
    auto bytes = engine::readFile(path);
    EXPECT_TRUE(bytes && t.loadImage(*bytes, nullptr, limits));
    return t;
  }
  static void settle() { ImagePrefetch::waitIdle(); }

  test_support::ProcessStateGuard processState;
  fs::path dir;
};

TEST_F(ImagePrefetchTest, ATakenImageHasThePixelsOfADirectDecode) {
  const std::string a = image("a.png", 37, 21, 1), b = image("b.png", 8, 64, 2);
  ImagePrefetch::request(a, {});
  ImagePrefetch::request(b, {});
  // Taken at once (possibly while a worker decodes it) and later: the same pixels either way.
  auto ta = ImagePrefetch::take(a, {});
  settle();
  auto tb = ImagePrefetch::take(b, {});
  const Texture da = direct(a), db = direct(b);
  if (ta) {
    EXPECT_EQ(ta->width(), 37);
    EXPECT_EQ(ta->pixels(), da.pixels());
  }
  ASSERT_TRUE(tb) << "a file decoded ahead and unchanged is handed over";
  EXPECT_EQ(tb->height(), 64);
  EXPECT_EQ(tb->pixels(), db.pixels());
  EXPECT_EQ(ImagePrefetch::pending(), 0u);
  EXPECT_FALSE(ImagePrefetch::take(b, {})) << "a texture is handed over once";
}

// Whatever take() cannot vouch for is left to the caller, who decodes the file and reports its errors.
TEST_F(ImagePrefetchTest, NothingIsHandedOverThatTheCallerWouldNotHaveDecoded) {
  const std::string changed = image("changed.png", 16, 16, 3);
  const std::string limited = image("limited.png", 32, 32, 4);
  const std::string broken = (dir / "broken.png").string();
  const std::vector<std::uint8_t> junk{0x89, 'P', 'N', 'G', 1, 2, 3};
  ASSERT_TRUE(engine::writeFileAtomic(broken, junk));
  engine::ImageLimits small;
  small.maxWidth = 16;
  ImagePrefetch::request(changed, {});
  ImagePrefetch::request(limited, {});
  ImagePrefetch::request(broken, {});
  settle();
  // Rewritten with other pixels and another size after it was read.
  image("changed.png", 17, 16, 5);
  EXPECT_FALSE(ImagePrefetch::take(changed, {})) << "the file changed after it was decoded";
  EXPECT_FALSE(ImagePrefetch::take(limited, small)) << "decoded under other limits";
  EXPECT_FALSE(ImagePrefetch::take(broken, {})) << "not an image";
  EXPECT_FALSE(ImagePrefetch::take(dir / "never-asked.png", {}));
  EXPECT_EQ(ImagePrefetch::pending(), 0u);
}

TEST_F(ImagePrefetchTest, WorkersPauseWhileTheBudgetIsSpentAndGoOnAfterATake) {
  // Each image is 64 x 64 float pixels, 64 KiB: with a budget of 100 KiB the worker finishes two
  // images (the second one starts below the budget) and then waits.
  ImagePrefetch::configure(1, 100 << 10);
  std::vector<std::string> files;
  for (int i = 0; i < 4; ++i) files.push_back(image("p" + std::to_string(i) + ".png", 64, 64, i));
  for (const auto& f : files) ImagePrefetch::request(f, {});
  settle();
  EXPECT_FALSE(ImagePrefetch::take(files[2], {})) << "never started: the caller decodes it";
  EXPECT_EQ(ImagePrefetch::pending(), 3u);
  EXPECT_TRUE(ImagePrefetch::take(files[0], {}));
  settle();  // the take made room: the last file is decoded now
  EXPECT_TRUE(ImagePrefetch::take(files[3], {}));
  EXPECT_TRUE(ImagePrefetch::take(files[1], {}));
  EXPECT_EQ(ImagePrefetch::pending(), 0u);
}

// A reader that decoded a file to check it hands the texture over; without room, the newest kept
// stay (the scene checked last is built first).
TEST_F(ImagePrefetchTest, KeptTexturesAreHandedOverAndTheNewestStayWithinTheBudget) {
  ImagePrefetch::configure(1, 100 << 10);
  const std::string a = image("a.png", 64, 64, 1), b = image("b.png", 64, 64, 2);
  auto ta = std::make_shared<Texture>(direct(a)), tb = std::make_shared<Texture>(direct(b));
  ImagePrefetch::keep(a, {}, ta);
  EXPECT_EQ(ImagePrefetch::peek(a, {}), ta);
  EXPECT_FALSE(ImagePrefetch::peek(a, engine::ImageLimits{16, 16, 256, 0})) << "kept under other limits";
  ImagePrefetch::keep(b, {}, tb);
  EXPECT_FALSE(ImagePrefetch::peek(a, {})) << "64 KiB each, 100 KiB of room: the older one gave way";
  EXPECT_EQ(ImagePrefetch::take(b, {}), tb);
  EXPECT_EQ(ImagePrefetch::pending(), 0u);
  // Changed on disk after it was kept: the caller decodes it again.
  ImagePrefetch::keep(a, {}, ta);
  image("a.png", 32, 64, 3);
  EXPECT_FALSE(ImagePrefetch::peek(a, {}));
  EXPECT_FALSE(ImagePrefetch::take(a, {}));
  // Nothing is kept when nothing is to be decoded ahead.
  ImagePrefetch::configure(0, 100 << 10);
  ImagePrefetch::keep(b, {}, tb);
  EXPECT_FALSE(ImagePrefetch::peek(b, {}));
}

// A finished texture that is needed later than a file still queued gives up its room to it, and is
// decoded again in its turn; what was kept and never asked for goes first.
TEST_F(ImagePrefetchTest, TheBudgetHoldsWhatIsNeededFirst) {
  ImagePrefetch::configure(1, 100 << 10);
  std::vector<std::string> f;
  for (int i = 0; i < 4; ++i) f.push_back(image("p" + std::to_string(i) + ".png", 64, 64, i));
  ImagePrefetch::keep(f[3], {}, std::make_shared<Texture>(direct(f[3])));
  for (int i = 0; i < 3; ++i) ImagePrefetch::request(f[static_cast<std::size_t>(i)], {});
  settle();
  EXPECT_FALSE(ImagePrefetch::peek(f[3], {})) << "kept and not asked for: it made room";
  EXPECT_TRUE(ImagePrefetch::peek(f[0], {}));
  EXPECT_TRUE(ImagePrefetch::peek(f[1], {}));
  EXPECT_FALSE(ImagePrefetch::peek(f[2], {})) << "the budget is spent";
  // Asked for again, f[1] is now needed after f[2]: it gives way.
  ImagePrefetch::request(f[1], {});
  settle();
  EXPECT_TRUE(ImagePrefetch::peek(f[2], {}));
  EXPECT_FALSE(ImagePrefetch::peek(f[1], {}));
  ASSERT_TRUE(ImagePrefetch::take(f[0], {}));
  settle();  // room again: f[1] in its turn
  auto t1 = ImagePrefetch::take(f[1], {});
  ASSERT_TRUE(t1);
  EXPECT_EQ(t1->pixels(), direct(f[1]).pixels());
  EXPECT_TRUE(ImagePrefetch::take(f[2], {}));
}

TEST_F(ImagePrefetchTest, WithoutWorkersNothingIsDecodedAhead) {
  ImagePrefetch::configure(0, std::size_t(64) << 20);
  const std::string a = image("a.png", 4, 4, 1);
  ImagePrefetch::request(a, {});
  EXPECT_EQ(ImagePrefetch::pending(), 0u);
  EXPECT_FALSE(ImagePrefetch::take(a, {}));
}

}  // namespace
