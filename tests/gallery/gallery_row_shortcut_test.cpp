// The row's shortcuts (slot roots left owing their row position, the hover search skipping
// paintings far from the view centre) give bit for bit what visiting every slot every frame gives:
// the same session is run twice, once each way, and every value the gallery writes is compared.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo_harness.h"

namespace {

namespace fs = std::filesystem;
using demo_test::Demo;
using engine::Vec3;

std::uint32_t bits(float f) {
  std::uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  return u;
}

// The demo with its five paintings copied until the row has `n`.
struct LongRow {
  fs::path dir;
  demo::DemoOptions options;
  explicit LongRow(int n) {
    const fs::path src = demo::demoContentFolder();
    dir = fs::temp_directory_path() / ("luxmere-row-test-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::copy(src, dir, fs::copy_options::recursive);
    const char* base[] = {"Kelvane", "Orchard", "Harbour", "Lantern", "Nocturne"};
    std::string list;
    for (int i = 0; i < n; ++i) {
      std::string name = base[i % 5];
      if (i >= 5) {
        name += std::to_string(i / 5 + 1);
        fs::copy(dir / "paintings" / base[i % 5], dir / "paintings" / name, fs::copy_options::recursive);
      }
      list += (i ? ", \"" : "\"") + name + "\"";
    }
    std::ifstream in(src / "gallery.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text = text.substr(0, text.find('[') + 1) + list + text.substr(text.find(']'));
    std::ofstream(dir / "gallery.json") << text;
    options.folder = dir;
  }
  ~LongRow() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

struct Session {
  std::vector<std::uint32_t> trace;
  int framesOwing = 0;
};

// One scripted session: the row moved by target changes and buttons while the head looks along
// it, a hovered painting selected, the row's parent and a slot moved from outside, slot poses read
// now and then (which settles what is owed).
Session session(const demo::DemoOptions& content, bool shortcuts) {
  Session run;
  Demo d(demo_test::Device::Headset, content);
  // As soon as the gallery is there.
  if (!d.stepUntil([] { return true; }, 30.0)) {
    ADD_FAILURE() << "no gallery";
    return run;
  }
  d.g().rowShortcuts = shortcuts;
  if (!d.ready()) {
    ADD_FAILURE() << "the demo did not start";
    return run;
  }
  Gallery& g = d.g();
  const int count = static_cast<int>(g.galleryItems.size());
  int frame = 0;
  auto record = [&] {
    ++frame;
    run.trace.push_back(bits(g.currentSelection));
    run.trace.push_back(g.hoverItem ? static_cast<std::uint32_t>(g.hoverItem->id) : 0xffffffffu);
    bool owing = false;
    for (const auto& gi : g.galleryItems) {
      run.trace.push_back(bits(gi.hilight));
      run.trace.push_back(bits(gi.hilightFrame));
      if (gi.root && gi.root->positionOwner()) owing = true;
    }
    run.framesOwing += owing;
    // Reading a pose settles what is owed, so it is done only now and then, at every slot.
    if (frame % 7 == 0) {
      for (const auto& gi : g.galleryItems) {
        const Vec3 l = gi.root->localPosition();
        const Vec3 p = gi.painting->position();
        for (float f : {l.x, l.y, l.z, p.x, p.y, p.z}) run.trace.push_back(bits(f));
      }
    }
    // One painting's pose, as a renderer or a ray cast would read it.
    if (frame % 5 == 0) {
      const Vec3 p =
          g.galleryItems[static_cast<std::size_t>(frame % count)].frame->localToWorldMatrix().multiplyPoint3x4(
              Vec3::zero());
      for (float f : {p.x, p.y, p.z}) run.trace.push_back(bits(f));
    }
  };
  d.afterFrame = record;

  g.selectionTarget = static_cast<float>(count - 1);
  d.step(40);
  d.look(-50.0f, 0.0f);  // along the row, where later slots lie
  d.step(80);
  d.look(35.0f, 5.0f);
  g.selectionTarget = 2.0f;
  d.step(60);
  // Look at a slot beyond the centred one and select it by the hover.
  const Vec3 cam = engine::Camera::main(d.world())->node().position();
  const Vec3 to = g.galleryItems[4].painting->position() - cam;
  d.look(std::atan2(to.x, to.z) * engine::kRad2Deg, 0.0f);
  d.step(40);
  d.pressMain();
  d.step(90);
  d.press(engine::HeadsetButton::DpadRight);
  d.step(3);
  d.press(engine::HeadsetButton::DpadRight);
  d.step(60);
  // The row's parent moved and turned a little from outside, while the row moves.
  g.selectionTarget = 0.0f;
  d.step(10);
  g.GalleryItemsRoot->setLocalPosition(Vec3(0.25f, 0.125f, -0.5f));
  d.step(20);
  g.GalleryItemsRoot->setLocalRotation(engine::Quat::euler(0.0f, 3.0f, 0.0f));
  d.step(20);
  g.GalleryItemsRoot->setLocalRotation(engine::Quat::identity());
  d.step(20);
  // A slot raised from outside, then its painting moved.
  g.galleryItems[3].root->setLocalPosition(g.galleryItems[3].root->localPosition() + Vec3(0.0f, 0.5f, 0.0f));
  d.step(20);
  g.galleryItems[5].painting->setLocalPosition(Vec3(0.0f, 0.25f, 0.0f));
  g.selectionTarget = static_cast<float>(count / 2);
  d.look(-20.0f, 0.0f);
  d.step(120);
  return run;
}

TEST(GalleryRowShortcuts, GiveWhatVisitingEverySlotGives) {
  const LongRow row(12);
  const Session fast = session(row.options, true);
  const Session plain = session(row.options, false);
  ASSERT_FALSE(fast.trace.empty());
  ASSERT_EQ(fast.trace.size(), plain.trace.size());
  for (std::size_t i = 0; i < fast.trace.size(); ++i)
    ASSERT_EQ(fast.trace[i], plain.trace[i]) << "first difference at trace entry " << i;
  // The shortcuts were taken in one run and not in the other.
  EXPECT_GT(fast.framesOwing, 100);
  EXPECT_EQ(plain.framesOwing, 0);
}

}  // namespace
