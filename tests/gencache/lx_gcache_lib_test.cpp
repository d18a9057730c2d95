/*
 * Checks image loading through the global cache: pixel order, sharing of loaded data, failures and
 * size reduction. Tests write PNG files whose pixels encode their own coordinates, then load them
 * either with GetImageData or through the load process that GetImageLoadProcess returns. Since the
 * cache is shared by the whole program, the fixture empties it before and after each test, which
 * lets the tests compare absolute byte counts.
 */
#include "gencache/lx_gcache_lib.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/image_codec.h"
#include "platform/log.h"
#include "toolkit/temp_dir.h"

namespace {

using LxGen::LxGCache;
using LxGen::LxGCacheLib;

// A w × h PNG whose pixel (x, y), y counted from the top row of the file, is (x, y, 7, 200 + y).
std::string writePng(const toolkit_test::TempDir& dir, const std::string& name, int w, int h) {
  // Pixels are appended row by row from the top, the order the image's rgba array uses here.
  // Coordinates wrap at 256, so x repeats in the 5000-pixel-wide image.
  engine::Image img;
  img.width = w;
  img.height = h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      img.rgba.insert(img.rgba.end(), {std::uint8_t(x & 255), std::uint8_t(y & 255), 7, std::uint8_t((200 + y) & 255)});
  auto png = engine::encodePng(img);
  const std::string path = dir.file(name);
  // The left side of && guards the dereference when encoding fails. EXPECT does not stop the test,
  // so the path is returned even then.
  EXPECT_TRUE(png && engine::writeFileAtomic(path, *png));
  return path;
}

struct ImageLoadTest : ::testing::Test {
  toolkit_test::TempDir dir;
  void SetUp() override {
    LxGCache::GlobalCacheInstance().ResetEntriesForTests();
    engine::Log::clear();
  }
  void TearDown() override { LxGCache::GlobalCacheInstance().ResetEntriesForTests(); }
};

TEST_F(ImageLoadTest, PixelsComeBottomRowFirstAndLoadOnce) {
  const std::string path = writePng(dir, "a.png", 3, 2);
  int w = 0, h = 0;
  auto first = LxGCacheLib::GetImageData(path, w, h);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  ASSERT_EQ(first->size(), 6u);
  // Row 0 of the data is the file's bottom row (y = 1 from the top).
  EXPECT_EQ((*first)[0].g, 1);
  EXPECT_EQ((*first)[0].a, 201);
  // Index 5 is row 1, column 2 of a 3-wide image: x = 2 in the file's top row, where y = 0.
  EXPECT_EQ((*first)[5].r, 2);
  EXPECT_EQ((*first)[5].g, 0);
  // Taken after the first load, so an unchanged count shows that the second one ran no process.
  const auto computes = LxGCache::GlobalCacheInstance().ComputeCount();
  auto second = LxGCacheLib::GetImageData(path, w, h);
  EXPECT_EQ(second.get(), first.get());  // the same array object
  EXPECT_EQ(LxGCache::GlobalCacheInstance().ComputeCount(), computes);
  // The reported size does not follow the pixel count: 6 pixels count as 10 here, and so do the 4
  // pixels of each image in the next test.
  EXPECT_EQ(LxGCache::GlobalCacheInstance().CurrentCacheSizeInBytes(), 10);
}

TEST_F(ImageLoadTest, OnlyAlphaIsAKeyOfItsOwnWithEqualContent) {
  const std::string path = writePng(dir, "b.png", 2, 2);
  auto* p = LxGCacheLib::GetImageLoadProcess();
  auto a = p->Run({path, false});
  auto b = p->Run({path, true});
  EXPECT_NE(a.get(), b.get());
  ASSERT_EQ(a->Data.size(), b->Data.size());
  for (std::size_t i = 0; i < a->Data.size(); ++i) EXPECT_EQ(a->Data[i].a, b->Data[i].a);
  EXPECT_EQ(LxGCache::GlobalCacheInstance().CurrentCacheSizeInBytes(), 20);  // 10 per image
  EXPECT_EQ(LxGCache::GlobalCacheInstance().ProcessId("ImageLoad"), p->JobFuncId);
}

TEST_F(ImageLoadTest, UnreadableImagesRaiseAndCacheNothing) {
  const std::string bad = dir.file("bad.png");
  const std::string text = "not an image";
  // Must succeed, or the second path below would only repeat the missing-file case instead of
  // reaching the decoder.
  ASSERT_TRUE(engine::writeFileAtomic(bad, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  int w = 0, h = 0;
  for (const std::string& path : {dir.file("missing.png"), bad}) {
    EXPECT_THROW(LxGCacheLib::GetImageData(path, w, h), LxGen::ImageLoadError) << path;
    // Creating a job computes nothing, and CachedResult only looks, so neither line raises the
    // load error again.
    LxGen::Job j = LxGCacheLib::GetImageLoadProcess()->CreateJob({path, false});
    EXPECT_FALSE(j.Spec()->CachedResult()) << path;
  }
  EXPECT_EQ(LxGCache::GlobalCacheInstance().CurrentCacheSizeInBytes(), 0);
  // Once the file is there, the same request succeeds.
  const std::string late = writePng(dir, "missing.png", 1, 1);
  // Same path as the failed request above: the failure was not remembered, so the file is read
  // now.
  EXPECT_EQ(LxGCacheLib::GetImageData(late, w, h)->size(), 1u);
}

TEST_F(ImageLoadTest, LargeImagesAreReducedToTheMaximumSize) {
  const std::string path = writePng(dir, "wide.png", 5000, 3);
  auto r = LxGCacheLib::GetImageLoadProcess()->Run({path, false});
  EXPECT_EQ(r->Width, LxGCacheLib::kMaxSize);
  // The height shrinks in proportion to the width and ends on a whole row: 3 becomes 2.
  EXPECT_EQ(r->Height, 2);
  EXPECT_EQ(r->Data.size(), static_cast<std::size_t>(r->Width) * 2);
}

}  // namespace
