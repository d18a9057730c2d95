// Random input sequences on the demo, from fixed seeds, with the gallery's invariants checked after
// every frame. A failure prints its seed and the shortest sequence found that still shows it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "demo_harness.h"

using demo_test::Demo;
using demo_test::mixerDb;
using engine::HeadsetButton;
using gallery_app::Device;

namespace {

enum class Act { Main, Back, Left, Right, Tap, Hold, Look, Idle, MenuBack };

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
  }
  s << ", then " << x.idle << " s";
  return s.str();
}

std::vector<Action> randomSequence(std::uint32_t seed, double seconds) {
  std::mt19937 rng(seed);
  auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  std::vector<Action> out;
  double total = 0.0;
  while (total < seconds) {
    Action x;
    const int r = std::uniform_int_distribution<int>(0, 99)(rng);
    if (r < 22) x.kind = Act::Main;
    else if (r < 34) x.kind = Act::Back;
    else if (r < 44) x.kind = Act::Left;
    else if (r < 54) x.kind = Act::Right;
    else if (r < 66) x.kind = Act::Tap, x.a = uni(0, 1920), x.b = uni(0, 1080);
    else if (r < 72) x.kind = Act::Hold, x.a = uni(0.05f, 1.5f);
    else if (r < 86) x.kind = Act::Look, x.a = uni(-60, 60), x.b = uni(-30, 30);
    else if (r < 90) x.kind = Act::MenuBack;
    else x.kind = Act::Idle;
    // Mostly short gaps, sometimes long enough for a transition to finish or the drift to start.
    const int g = std::uniform_int_distribution<int>(0, 9)(rng);
    x.idle = g < 6 ? uni(0.02f, 0.6f) : (g < 9 ? uni(0.6f, 4.0f) : uni(10.0f, 14.0f));
    total += x.idle;
    out.push_back(x);
  }
  return out;
}

// The invariants; empty when they hold.
std::string check(Demo& d) {
  Gallery& g = d.g();
  std::ostringstream why;
  if (!(g.transT >= 0.0f && g.transT <= 1.0f)) why << "transT " << g.transT << " outside 0..1; ";
  if (!g.insidePainting) {
    if (g.targetT != 0.0f || g.duringTransition || g.transT != 0.0f) why << "outside but targetT/duringTransition/transT " << g.targetT << "/" << g.duringTransition << "/" << g.transT << "; ";
  } else if (!g.duringTransition) {
    if (g.targetT != 1.0f || g.transT != 1.0f) why << "settled inside but targetT " << g.targetT << " transT " << g.transT << "; ";
  } else if (g.targetT != 0.0f && g.targetT != 1.0f) {
    why << "targetT " << g.targetT << " during a transition; ";
  }
  if (!g.duringTransition) {
    const bool inside = g.insidePainting;
    if (g.GalleryRoot->activeSelf() == inside || g.GalleryItemsRoot->activeSelf() == inside) why << "room " << (inside ? "on" : "off") << " while settled " << (inside ? "inside" : "outside") << "; ";
    for (auto& gi : g.galleryItems)
      for (engine::Node* b : gi.behind) {
        const bool want = inside && &gi == g.currentlySelectedItem;
        if (b->activeSelf() != want) why << "\"Behind\" of " << gi.root->name() << (want ? " off" : " on") << "; ";
      }
  }
  for (const auto& [group, name] : {std::pair{g.GalleryMixer, "Gallery"}, std::pair{g.PortalMixer, "Portal"},
                                    std::pair{g.Environment, "Environment"}}) {
    const float db = mixerDb(group, name);
    if (!std::isfinite(db) || db > 0.0f) why << name << " level " << db << " dB; ";
  }
  const float last = static_cast<float>(g.galleryItems.size() - 1);
  if (!(g.currentSelection >= 0.0f && g.currentSelection <= last + 1e-3f)) why << "row position " << g.currentSelection << "; ";
  if (!(g.selectionTarget >= 0.0f && g.selectionTarget <= last) || g.selectionTarget != std::floor(g.selectionTarget))
    why << "row target " << g.selectionTarget << "; ";
  return why.str();
}

struct Outcome {
  std::string failure;  // empty: every frame held
  std::size_t failedAt = 0;
};

Outcome run(Device dev, const std::vector<Action>& seq) {
  Demo d(dev);
  if (!d.ready()) return {"start-up did not finish", 0};
  Outcome out;
  bool failed = false;
  d.afterFrame = [&] {
    if (failed) return;
    const std::string w = check(d);
    if (!w.empty()) {
      failed = true;
      out.failure = w + "at t=" + std::to_string(d.now());
    }
  };
  auto& hs = d.world().service<engine::Headset>();
  for (std::size_t i = 0; i < seq.size() && !failed; ++i) {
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
    }
    d.stepSeconds(x.idle);
  }
  if (!failed) out.failure.clear();
  return out;
}

// Drops actions (halves, then single ones) while the failure persists; bounded in re-runs.
std::vector<Action> shrink(Device dev, std::vector<Action> seq, std::size_t failedAt) {
  seq.resize(std::min(seq.size(), failedAt + 1));
  int budget = 40;
  for (std::size_t chunk = seq.size() / 2; chunk >= 1 && budget > 0; chunk /= 2) {
    for (std::size_t start = 0; start + chunk <= seq.size() && budget > 0;) {
      std::vector<Action> trial(seq.begin(), seq.begin() + static_cast<std::ptrdiff_t>(start));
      trial.insert(trial.end(), seq.begin() + static_cast<std::ptrdiff_t>(start + chunk), seq.end());
      --budget;
      const Outcome o = run(dev, trial);
      if (!o.failure.empty()) {
        seq = trial;
      } else {
        start += chunk;
      }
    }
    if (chunk == 1) break;
  }
  return seq;
}

TEST(GalleryModel, RandomInputKeepsTheInvariants) {
  struct Seed {
    std::uint32_t seed;
    Device device;
  } seeds[] = {{11, Device::Headset}, {23, Device::Headset}, {37, Device::Phone},
               {41, Device::Headset}, {59, Device::Phone},   {73, Device::Headset}};
  const double secondsPerSeed = 45.0;
  for (const Seed& s : seeds) {
    const std::vector<Action> seq = randomSequence(s.seed, secondsPerSeed);
    const Outcome o = run(s.device, seq);
    if (o.failure.empty()) continue;
    const std::vector<Action> small = shrink(s.device, seq, o.failedAt);
    std::ostringstream msg;
    msg << "seed " << s.seed << " (" << gallery_app::toString(s.device) << "): " << o.failure << "\nshortest sequence ("
        << small.size() << " of " << seq.size() << " actions):\n";
    for (const Action& x : small) msg << "  " << describe(x) << "\n";
    ADD_FAILURE() << msg.str();
  }
}

}  // namespace
