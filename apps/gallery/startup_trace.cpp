/*
 * Turns the host's state into a time-stamped log by comparing each frame with flags kept from
 * earlier ones, so a line appears at the frame where a change is first seen. StartupRun opens the
 * host and lets the tracer look once, then alternates one host step with one observation until the
 * gallery's phase is Failed or Running, or the time limit is reached. The tracer appends straight
 * to the report that StartupRun owns, and runStartup is the blocking loop around it.
 */
#include "startup_trace.h"

#include <cmath>
#include <cstdarg>

#include "gallery/gallery.h"
#include "gallery/kelvane_scene_root.h"
#include "gallery/loading_scene_script.h"
#include "gallery/screen_fade_lx.h"
#include "platform/material.h"
#include "platform/text_mesh.h"

namespace gallery_app {
class StartupTracer {
 public:
  StartupTracer(Host& host, StartupReport& report, std::FILE* out) : host_(host), report_(report), out_(out) {}

  // The format attribute counts the implicit this as argument 1, so fmt is 2. A message is cut at
  // 511 characters; the larger second buffer leaves room for the time stamp in front of it.
  [[gnu::format(printf, 2, 3)]] void line(const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    char stamped[560];
    std::snprintf(stamped, sizeof stamped, "%8.3f  %s", host_.now(), text);
    report_.lines.emplace_back(stamped);
    if (out_) std::fprintf(out_, "%s\n", stamped);
  }

  // Called after every frame.
  void observe() {
    // Runs ahead of the null check because the loader has to be followed while there is no gallery
    // yet.
    observeLoader();
    Gallery* g = host_.gallery();
    if (!g) return;
    if (!sawGallery_) {
      sawGallery_ = true;
      line("scene \"start\" is active; the gallery starts");
    }
    observeItems(*g);
    if (!inputFree_ && !g->blockInput) {
      inputFree_ = true;
      line("input accepted");
    }
    observeFades();
    if (!zoomDone_ && g->initialZoomDone) {
      zoomDone_ = true;
      const engine::Vec3 c = g->cameraFolder ? g->cameraFolder->localPosition() : engine::Vec3();
      line("start-up zoom finished: camera rig at (%.3f, %.3f, %.3f)", c.x, c.y, c.z);
    }
    const Gallery::Phase p = g->phase();
    // phase_ starts as Building, so without sawPhase_ a gallery first seen in that phase would go
    // unreported.
    if (!sawPhase_ || p != phase_) {
      sawPhase_ = true;
      phase_ = p;
      if (p == Gallery::Phase::Loading)
        line("phase Loading: %zu painting slots", g->galleryItems.size());
      else
        line("phase %s", Gallery::toString(p));
    }
  }

  void slotPositions(const Gallery& g) {
    line("slot positions along the row:");
    for (const Gallery::GalleryItem& gi : g.galleryItems) {
      const float x = gi.root ? gi.root->position().x : 0.0f;
      line("  slot %d %-10s centre %6.3f m from the first slot, world x %7.3f", gi.id, gi.root->name().c_str(),
           gi.widthSumOffset, x);
    }
  }

 private:
  // Keeps the loader pointer once found and reads it each frame until its node is switched off;
  // after that loaderDone_ prevents further access.
  void observeLoader() {
    if (!loader_) {
      loader_ = host_.world().findObjectOfType<LoadingSceneScript>(true);
      if (!loader_) return;
      line("scene \"%s\" opened: loading \"%s\" in the background", loader_->node().scene()->name.c_str(),
           loader_->sceneName.c_str());
    }
    if (loaderDone_) return;
    const float v = loader_->fadeMaterial ? loader_->fadeMaterial->getFloat(loader_->fadeProperty) : 0.0f;
    // The first drop below the highest value so far marks the fade-out: 0.4, 1.0, 0.9 reports a
    // fall from 1.00. The peak is frozen from then on. A direct drop to 0 reports both lines in
    // one frame.
    if (!indicatorFalling_ && v < indicatorPeak_) {
      indicatorFalling_ = true;
      line("load nearly done: the loading indicator fades out from %.2f", indicatorPeak_);
    }
    if (indicatorFalling_ && !indicatorDown_ && v == 0.0f) {
      indicatorDown_ = true;
      line("loading indicator faded out: the gallery scene may activate");
    }
    if (!indicatorFalling_) indicatorPeak_ = std::fmax(indicatorPeak_, v);
    if (!loader_->node().activeSelf()) {
      loaderDone_ = true;
      line("loader done, its node switched off");
    }
  }

  void observeItems(const Gallery& g) {
    // Flags are matched to paintings by index, so a changed count clears them all and paintings
    // can be reported again.
    if (items_.size() != g.galleryItems.size()) items_.assign(g.galleryItems.size(), ItemSeen{});
    for (std::size_t i = 0; i < g.galleryItems.size(); ++i) {
      const Gallery::GalleryItem& gi = g.galleryItems[i];
      ItemSeen& seen = items_[i];
      const std::string& n = gi.root->name();
      if (!seen.scene && host_.world().sceneByName(n + "_Main")) {
        seen.scene = true;
        line("painting %s: scene \"%s_Main\" loaded", n.c_str(), n.c_str());
      }
      if (!seen.prepared && gi.isLoaded) {
        seen.prepared = true;
        const engine::Node* sceneRoot = gi.main ? gi.main->parent() : nullptr;
        // The name is tested before the component, so a shared fallback root is reported as such
        // even if it carries a KelvaneSceneRoot.
        const char* from = !sceneRoot                                    ? "?"
                           : sceneRoot->name() == "Fallback_Main"        ? "the shared \"Fallback_Main\""
                           : sceneRoot->getComponent<KelvaneSceneRoot>() ? "its scene (lists from the scene root)"
                                                                         : "its scene";
        line("painting %s: prepared from %s: %zu behind node(s), %zu transition adjustment(s)", n.c_str(), from,
             gi.behind.size(), gi.transitionAdjustments.size());
      }
      // Until allLoadingDone is set, a painting that is not loaded may simply still be waiting.
      if (!seen.unprepared && g.allLoadingDone && !gi.isLoaded) {
        seen.unprepared = true;
        line("painting %s: could not be prepared (see the log)", n.c_str());
      }
    }
  }

  // Reports both edges, so repeated fades are logged again. A null instance counts as not fading.
  void observeFades() {
    const ScreenFadeLX* fades[] = {ScreenFadeLX::instance1, ScreenFadeLX::instance2, ScreenFadeLX::instance3};
    for (int i = 0; i < 3; ++i) {
      const bool fading = fades[i] && fades[i]->isFading;
      if (fading && !fading_[i]) line("screen fade %d: fading in from black", i + 1);
      if (!fading && fading_[i]) line("screen fade %d: finished", i + 1);
      fading_[i] = fading;
    }
  }

  struct ItemSeen {
    bool scene = false;
    bool prepared = false;
    bool unprepared = false;
  };

  Host& host_;
  StartupReport& report_;
  std::FILE* out_;
  LoadingSceneScript* loader_ = nullptr;
  bool loaderDone_ = false, indicatorFalling_ = false, indicatorDown_ = false;
  float indicatorPeak_ = 0.0f;
  bool sawGallery_ = false, sawPhase_ = false, inputFree_ = false, zoomDone_ = false;
  Gallery::Phase phase_ = Gallery::Phase::Building;
  std::vector<ItemSeen> items_;
  bool fading_[3] = {false, false, false};
};

namespace {

std::string panelText(const Gallery& g) {
  if (!g.fatalError) return {};
  const engine::TextMesh* t = g.fatalError->getComponent<engine::TextMesh>();
  if (!t) t = g.fatalError->getComponentInChildren<engine::TextMesh>(true);
  return t ? t->text : std::string();
}

}  // namespace

StartupRun::StartupRun(Host& host, double limitSeconds, std::FILE* out)
    : host_(host), limit_(limitSeconds), tracer_(std::make_unique<StartupTracer>(host, report_, out)) {
  host_.open();
  tracer_->observe();
}

// Defined here because unique_ptr needs the complete StartupTracer to delete it, and the header
// only declares that class.
StartupRun::~StartupRun() = default;

bool StartupRun::step() {
  if (done_) return false;
  // Checked before stepping, so the last frame may end slightly past the limit, and a limit of 0
  // steps nothing.
  if (host_.now() < limit_) {
    host_.step();
    tracer_->observe();
    Gallery* g = host_.gallery();
    if (!g) return true;
    if (g->phase() == Gallery::Phase::Failed) {
      report_.outcome = StartupOutcome::Failed;
      report_.panelText = panelText(*g);
    } else if (g->phase() == Gallery::Phase::Running) {
      tracer_->slotPositions(*g);
      report_.outcome = StartupOutcome::Running;
    } else {
      return true;
    }
  }
  done_ = true;
  report_.seconds = host_.now();
  report_.frames = host_.frames();
  // TimedOut is the report's initial outcome, left in place when neither final phase was reached.
  if (report_.outcome == StartupOutcome::TimedOut)
    tracer_->line("start-up did not finish within %.1f simulated seconds", limit_);
  return false;
}

StartupReport runStartup(Host& host, double limitSeconds, std::FILE* out) {
  StartupRun run(host, limitSeconds, out);
  while (run.step()) {
  }
  return run.report();
}

}  // namespace gallery_app
