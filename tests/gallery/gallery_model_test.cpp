// Random input sequences on the demo, from fixed seeds, with the gallery's invariants checked after
// every frame. A failure prints its seed and the shortest sequence found that still shows it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "demo_harness.h"

using demo_test::Demo;
using demo_test::mixerDb;
using engine::HeadsetButton;
using gallery_app::Device;

namespace {

// Fault is never drawn at random: it plants a broken state for the test of the reporting itself.
enum class Act { Main, Back, Left, Right, Tap, Hold, Look, Idle, MenuBack, Fault };

struct Action {
  Act kind = Act::Idle;
  float a = 0.0f, b = 0.0f;  // tap point, look direction or hold time
  float idle = 0.0f;         // seconds stepped after the action
};

std::string describe(const Action& x) {
  std::ostringstream s;
  switch (x.kind) {
    case Act::Main: s << "press main"; break;
    case Act::Back: s << "back"; break;
    case Act::Left: s << "press left"; break;
    case Act::Right: s << "press right"; break;
    case Act::Tap: s << "tap " << x.a << " " << x.b; break;
    case Act::Hold: s << "hold main " << x.a; break;
    case Act::Look: s << "look " << x.a << " " << x.b; break;
    case Act::Idle: s << "idle"; break;
    case Act::MenuBack: s << "menu back"; break;
    case Act::Fault: s << "planted fault"; break;
  }
  s << ", then " << x.idle << " s";
  return s.str();
}

std::vector<Action> randomSequence(std::uint32_t seed, double seconds) {
  // mt19937 yields the same numbers with every standard library, its distributions do not: the
  // mapping to ranges is done here so that a reported seed replays anywhere.
  std::mt19937 rng(seed);
  auto uni = [&](float lo, float hi) { return lo + (hi - lo) * static_cast<float>(rng() >> 8) * (1.0f / 16777216.0f); };
  auto below = [&](std::uint32_t n) { return static_cast<int>(rng() % n); };
  std::vector<Action> out;
  double total = 0.0;
  while (total < seconds) {
    Action x;
    const int r = below(100);
    if (r < 22)
      x.kind = Act::Main;
    else if (r < 34)
      x.kind = Act::Back;
    else if (r < 44)
      x.kind = Act::Left;
    else if (r < 54)
      x.kind = Act::Right;
    else if (r < 66)
      x.kind = Act::Tap, x.a = uni(0, 1920), x.b = uni(0, 1080);
    else if (r < 72)
      x.kind = Act::Hold, x.a = uni(0.05f, 1.5f);
    else if (r < 86)
      x.kind = Act::Look, x.a = uni(-60, 60), x.b = uni(-30, 30);
    else if (r < 90)
      x.kind = Act::MenuBack;
    else
      x.kind = Act::Idle;
    // Mostly short gaps, sometimes long enough for a transition to finish or the drift to start.
    const int g = below(10);
    x.idle = g < 6 ? uni(0.02f, 0.6f) : (g < 9 ? uni(0.6f, 4.0f) : uni(10.0f, 14.0f));
    total += x.idle;
    out.push_back(x);
  }
  return out;
}

// The invariants after a frame. `first` names the first one broken (empty when all hold), so that
// shrinking can keep to the same fault; `detail` lists every broken one with its values.
struct Violation {
  std::string first;
  std::string detail;
};

Violation check(Demo& d) {
  Gallery& g = d.g();
  Violation v;
  std::ostringstream why;
  auto broken = [&](const char* name) -> std::ostringstream& {
    if (v.first.empty()) v.first = name;
    return why;
  };
  if (!(g.transT >= 0.0f && g.transT <= 1.0f)) broken("transT range") << "transT " << g.transT << " outside 0..1; ";
  if (!g.insidePainting) {
    if (g.targetT != 0.0f || g.duringTransition || g.transT != 0.0f)
      broken("state table") << "outside but targetT/duringTransition/transT " << g.targetT << "/" << g.duringTransition
                            << "/" << g.transT << "; ";
  } else if (!g.duringTransition) {
    if (g.targetT != 1.0f || g.transT != 1.0f)
      broken("state table") << "settled inside but targetT " << g.targetT << " transT " << g.transT << "; ";
  } else if (g.targetT != 0.0f && g.targetT != 1.0f) {
    broken("state table") << "targetT " << g.targetT << " during a transition; ";
  }
  if (!g.duringTransition) {
    const bool inside = g.insidePainting;
    if (g.GalleryRoot->activeSelf() == inside || g.GalleryItemsRoot->activeSelf() == inside)
      broken("room") << "room " << (inside ? "on" : "off") << " while settled " << (inside ? "inside" : "outside")
                     << "; ";
    // A node may belong to several slots (a shared fallback scene): it is wanted when the current
    // painting lists it.
    auto wanted = [&](const engine::Node* b) {
      if (!inside || !g.currentlySelectedItem) return false;
      for (const engine::Node* c : g.currentlySelectedItem->behind)
        if (c == b) return true;
      return false;
    };
    for (auto& gi : g.galleryItems)
      for (engine::Node* b : gi.behind) {
        const bool want = wanted(b);
        if (b->activeSelf() != want)
          broken("behind") << "\"Behind\" of " << gi.root->name() << (want ? " off" : " on") << "; ";
      }
  }
  for (const auto& [group, name] : {std::pair{g.GalleryMixer, "Gallery"}, std::pair{g.PortalMixer, "Portal"},
                                    std::pair{g.Environment, "Environment"}}) {
    const float db = mixerDb(group, name);
    if (!std::isfinite(db) || db > 0.0f) broken("mixer") << name << " level " << db << " dB; ";
  }
  const float last = static_cast<float>(g.galleryItems.size()) - 1.0f;
  if (!(g.currentSelection >= 0.0f && g.currentSelection <= last + 1e-3f))
    broken("row position") << "row position " << g.currentSelection << "; ";
  if (!(g.selectionTarget >= 0.0f && g.selectionTarget <= last) || g.selectionTarget != std::floor(g.selectionTarget))
    broken("row target") << "row target " << g.selectionTarget << "; ";
  v.detail = why.str();
  return v;
}

struct Outcome {
  Violation failure;         // first.empty(): every frame held
  std::size_t failedAt = 0;  // the action during (or after) which it broke
  bool failed() const { return !failure.first.empty(); }
};

Outcome run(Device dev, const std::vector<Action>& seq) {
  Demo d(dev);
  if (!d.ready()) return {{"start-up", "start-up did not finish"}, 0};
  Outcome out;
  d.afterFrame = [&] {
    if (out.failed()) return;
    Violation v = check(d);
    if (!v.first.empty()) {
      v.detail += "at t=" + std::to_string(d.now());
      out.failure = std::move(v);
    }
  };
  auto& hs = d.world().service<engine::Headset>();
  for (std::size_t i = 0; i < seq.size() && !out.failed(); ++i) {
    const Action& x = seq[i];
    out.failedAt = i;
    switch (x.kind) {
      case Act::Main: d.pressMain(); break;
      case Act::Back:
        if (dev == Device::Phone) {
          // The phone's back key would close the app in the magic window; the menu's route is used.
          d.g().tryToGoBack();
        } else {
          d.pressBack();
        }
        break;
      case Act::Left: d.press(HeadsetButton::DpadLeft); break;
      case Act::Right: d.press(HeadsetButton::DpadRight); break;
      case Act::Tap: d.tap({x.a, x.b}); break;
      case Act::Hold:
        hs.setButton(HeadsetButton::One, true);
        d.stepSeconds(x.a);
        hs.setButton(HeadsetButton::One, false);
        break;
      case Act::Look: d.look(x.a, x.b); break;
      case Act::MenuBack: d.g().tryToGoBack(); break;
      case Act::Idle: break;
      case Act::Fault:
        if (d.g().insidePainting && !d.g().duringTransition) d.g().transT = 2.0f;
        break;
    }
    d.stepSeconds(x.idle);
  }
  return out;
}

// Drops actions (halves, then smaller chunks down to single ones) while the same invariant still
// breaks; bounded in re-runs. Returns the shortest sequence found and how it fails.
std::pair<std::vector<Action>, Outcome> shrink(Device dev, std::vector<Action> seq, Outcome failing) {
  seq.resize(std::min(seq.size(), failing.failedAt + 1));
  int budget = 60;
  for (std::size_t chunk = seq.size() / 2; chunk >= 1 && budget > 0; chunk /= 2) {
    for (std::size_t start = 0; start + chunk <= seq.size() && budget > 0;) {
      std::vector<Action> trial(seq.begin(), seq.begin() + static_cast<std::ptrdiff_t>(start));
      trial.insert(trial.end(), seq.begin() + static_cast<std::ptrdiff_t>(start + chunk), seq.end());
      --budget;
      Outcome o = run(dev, trial);
      if (o.failed() && o.failure.first == failing.failure.first) {
        trial.resize(std::min(trial.size(), o.failedAt + 1));
        seq = std::move(trial);
        failing = std::move(o);
      } else {
        start += chunk;
      }
    }
    if (chunk == 1) break;
  }
  return {seq, failing};
}

// Plays a sequence; empty when every invariant held after every frame, else the report: the seed,
// the fault as the shortest sequence shows it, and that sequence.
std::string explore(std::uint32_t seed, Device dev, const std::vector<Action>& seq) {
  const Outcome o = run(dev, seq);
  if (!o.failed()) return {};
  const auto [small, how] = shrink(dev, seq, o);
  std::ostringstream msg;
  msg << "seed " << seed << " (" << gallery_app::toString(dev) << "): " << how.failure.detail << "\nshortest sequence ("
      << small.size() << " of " << seq.size() << " actions):\n";
  for (const Action& x : small) msg << "  " << describe(x) << "\n";
  return msg.str();
}

TEST(GalleryModel, RandomInputKeepsTheInvariants) {
  struct Seed {
    std::uint32_t seed;
    Device device;
  } seeds[] = {{11, Device::Headset}, {23, Device::Headset}, {37, Device::Phone},
               {41, Device::Headset}, {59, Device::Phone},   {73, Device::Headset}};
  const double secondsPerSeed = 45.0;
  for (const Seed& s : seeds) {
    const std::string report = explore(s.seed, s.device, randomSequence(s.seed, secondsPerSeed));
    if (!report.empty()) ADD_FAILURE() << report;
  }
}

// The checker itself: silent on a sound state, and each invariant reports when broken.
TEST(GalleryModel, EachInvariantCanFail) {
  struct Case {
    const char* name;
    bool inside;  // settled inside the centred painting, else outside
    void (*breakIt)(Gallery&);
  } cases[] = {
      {"transT range", false, [](Gallery& g) { g.transT = -0.25f; }},
      {"transT range", true, [](Gallery& g) { g.transT = 1.5f; }},
      {"state table", false, [](Gallery& g) { g.targetT = 1.0f; }},
      {"state table", false,
       [](Gallery& g) {
         g.duringTransition = true;
         g.targetT = 0.5f;
         g.insidePainting = true;
       }},
      {"state table", true, [](Gallery& g) { g.targetT = 0.0f; }},
      {"room", false, [](Gallery& g) { g.GalleryItemsRoot->setActive(false); }},
      {"room", true, [](Gallery& g) { g.GalleryRoot->setActive(true); }},
      {"behind", false,
       [](Gallery& g) {
         for (auto& gi : g.galleryItems)
           if (!gi.behind.empty()) return gi.behind[0]->setActive(true);
       }},
      {"behind", true, [](Gallery& g) { g.currentlySelectedItem->behind[0]->setActive(false); }},
      {"mixer", false, [](Gallery& g) { g.GalleryMixer->audioMixer()->setFloat("Gallery", 3.0f); }},
      {"mixer", true, [](Gallery& g) { g.Environment->audioMixer()->setFloat("Environment", NAN); }},
      {"row position", false, [](Gallery& g) { g.currentSelection = -0.01f; }},
      {"row position", false, [](Gallery& g) { g.currentSelection = static_cast<float>(g.galleryItems.size()); }},
      {"row target", false, [](Gallery& g) { g.selectionTarget = 1.5f; }},
      {"row target", false, [](Gallery& g) { g.selectionTarget = static_cast<float>(g.galleryItems.size()); }},
  };
  for (bool inside : {false, true}) {
    SCOPED_TRACE(inside ? "inside" : "outside");
    Demo d;
    ASSERT_TRUE(d.ready());
    if (inside) {
      d.pressMain();
      ASSERT_TRUE(d.stepUntil([&] { return d.g().insidePainting && !d.g().duringTransition; }, 12.0));
    }
    ASSERT_EQ(check(d).first, "") << check(d).detail;
    for (const Case& c : cases) {
      if (c.inside != inside) continue;
      SCOPED_TRACE(c.name);
      // Each case on the sound state: the step after a corruption is never taken, so a copy of the
      // touched fields restores it.
      Gallery& g = d.g();
      const float transT = g.transT, targetT = g.targetT, cs = g.currentSelection, st = g.selectionTarget;
      const bool during = g.duringTransition, insideP = g.insidePainting;
      const bool room = g.GalleryRoot->activeSelf(), items = g.GalleryItemsRoot->activeSelf();
      std::vector<bool> behind;
      for (auto& gi : g.galleryItems)
        for (engine::Node* b : gi.behind) behind.push_back(b->activeSelf());
      const float galleryDb = mixerDb(g.GalleryMixer, "Gallery"), envDb = mixerDb(g.Environment, "Environment");

      c.breakIt(g);
      const Violation v = check(d);
      EXPECT_EQ(v.first, c.name) << v.detail;

      g.transT = transT, g.targetT = targetT, g.currentSelection = cs, g.selectionTarget = st;
      g.duringTransition = during, g.insidePainting = insideP;
      g.GalleryRoot->setActive(room);
      g.GalleryItemsRoot->setActive(items);
      std::size_t i = 0;
      for (auto& gi : g.galleryItems)
        for (engine::Node* b : gi.behind) b->setActive(behind[i++]);
      g.GalleryMixer->audioMixer()->setFloat("Gallery", galleryDb);
      g.Environment->audioMixer()->setFloat("Environment", envDb);
      ASSERT_EQ(check(d).first, "") << check(d).detail;
    }
  }
}

// A planted fault (one that needs an entered painting) amid unrelated input: the report names the
// seed and shrinks the sequence to the entry and the fault.
TEST(GalleryModel, AFailureReportsItsSeedAndTheShortestSequence) {
  std::vector<Action> seq = {
      {Act::Look, 10.0f, 5.0f, 0.3f}, {Act::Idle, 0, 0, 0.5f},         {Act::Look, 0.0f, 0.0f, 0.2f},
      {Act::Main, 0, 0, 11.0f},       {Act::Look, -20.0f, 0.0f, 0.4f}, {Act::Idle, 0, 0, 0.3f},
      {Act::Fault, 0, 0, 0.2f},       {Act::Look, 5.0f, 0.0f, 0.2f},   {Act::Idle, 0, 0, 0.5f},
  };
  const std::string report = explore(4242, Device::Headset, seq);
  ASSERT_FALSE(report.empty());
  EXPECT_EQ(report.rfind("seed 4242 (headset): transT 2 outside 0..1", 0), 0u) << report;
  EXPECT_NE(report.find("shortest sequence (2 of 9 actions):\n  press main, then 11 s\n  planted fault, then 0.2 s\n"),
            std::string::npos)
      << report;
}

}  // namespace
