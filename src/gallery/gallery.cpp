// The gallery's settings, helpers and start-up routine. The per-frame update lives in
// gallery_frame.cpp, gallery_transition.cpp and gallery_drift.cpp.

#include "gallery/gallery.h"

#include <algorithm>
#include <climits>
#include <string>

#include "gallery/kelvane_scene_root.h"
#include "gallery/node_lookup.h"
#include "gallery/screen_fade_lx.h"
#include "input/swipe_and_gyro_control.h"
#include "platform/application.h"
#include "platform/audio.h"
#include "platform/material.h"
#include "platform/physics.h"
#include "platform/renderer.h"
#include "platform/text_mesh.h"
#include "platform/world.h"

using engine::Node;
using engine::Vec3;

namespace {

// One bit per layer; a layer index taken modulo 32 the way a 32-bit shift count wraps, so that an
// unknown layer (-1) gives bit 31.
int layerMaskFor(std::string_view layerName) {
  const int index = engine::LayerMask::nameToLayer(layerName);
  // C++ gives a remainder the sign of its dividend, so -1 % 32 is -1. Adding 32 and taking the
  // remainder again brings it into 0..31: -1 becomes 31, and 5 stays 5.
  const unsigned shift = static_cast<unsigned>(((index % 32) + 32) % 32);
  // The shift is done on an unsigned 1 because bit 31 does not fit a positive int. For shift 31
  // the resulting mask is negative, so test it with & and not with > 0.
  return static_cast<int>(1u << shift);
}

// A null node is skipped, so the results of name lookups can be passed in unchecked.
void setActive(Node* n, bool on) {
  if (n) n->setActive(on);
}

void setMixerFloat(const std::shared_ptr<engine::AudioMixerGroup>& group, std::string_view name, float db) {
  if (!group) return;
  if (auto mixer = group->audioMixer()) mixer->setFloat(name, db);
}

const GenGeometry* geometryOf(const Node* n) { return n ? n->getComponent<GenGeometry>() : nullptr; }

Node* firstOf(const std::vector<Node*>& v) { return v.empty() ? nullptr : v.front(); }

SharedList<engine::NodeRef> toList(const std::vector<Node*>& v) {
  SharedList<engine::NodeRef> l = SharedList<engine::NodeRef>::make();
  for (Node* n : v) l.push_back(n);
  return l;
}

}  // namespace

void Gallery::Log(std::string_view txt, engine::LogLevel level) {
  std::string line = "Gallery:";
  line += txt;
  engine::Log::write(level, line);
}

// Only records the request, and only while inside a painting. The return value tells the caller
// whether the request was taken, not that the visitor is already back.
bool Gallery::tryToGoBack() {
  if (!insidePainting) return false;
  requestBack = true;
  return true;
}

// Derived from the start-up flags, which stay set once reached, so the latest must be tested
// first: during the info intro initedGallery and allLoadingDone are also true. Failure comes
// before everything because it happens with initedGallery already set.
Gallery::Phase Gallery::phase() const {
  if (startupFailed_) return Phase::Failed;
  if (startupEnded_) return Phase::Running;
  if (initialZoomDone) return Phase::InfoIntro;
  if (allLoadingDone) return Phase::Zooming;
  if (initedGallery) return Phase::Loading;
  return Phase::Building;
}

const char* Gallery::toString(Phase p) {
  switch (p) {
    case Phase::Building: return "Building";
    case Phase::Loading: return "Loading";
    case Phase::Zooming: return "Zooming";
    case Phase::InfoIntro: return "InfoIntro";
    case Phase::Running: return "Running";
    case Phase::Failed: return "Failed";
  }
  // Reached only for a value outside the enumerators; without it control would run off the end of
  // a function that must return a string.
  return "?";
}

std::vector<Node*> Gallery::getChildren(const Node* go, bool includeInactive) {
  std::vector<Node*> out;
  if (!go) return out;
  out.reserve(go->childCount());
  for (std::size_t i = 0; i < go->childCount(); ++i) {
    Node* c = go->child(i);
    // Tests the child's own flag, so a child that is switched on still counts while one of its
    // ancestors is inactive.
    if (includeInactive || c->activeSelf()) out.push_back(c);
  }
  return out;
}

Node* Gallery::getChildWithName(const Node* go, std::string_view name) {
  if (!go) return nullptr;
  for (std::size_t i = 0; i < go->childCount(); ++i)
    if (go->child(i)->name() == name) return go->child(i);
  return nullptr;
}

// Matches come in depth-first order, a parent before its descendants and siblings in child order,
// which is what firstOf relies on. The root's own name is not tested.
std::vector<Node*> Gallery::getObjectsWithNameRecursive(const Node* root, std::string_view name) {
  std::vector<Node*> list;
  _getObjectsWithNameRec(root, name, list, 1000);
  return list;
}

void Gallery::_getObjectsWithNameRec(const Node* go, std::string_view name, std::vector<Node*>& li, int depth) {
  if (!go) return;
  for (std::size_t i = 0; i < go->childCount(); ++i) {
    Node* c = go->child(i);
    if (c->name() == name) li.push_back(c);
    // The subtree of a match is searched too. The depth bounds the recursion: starting from 1000,
    // the call with depth 0 still tests its children but goes no deeper, so 1001 levels below the
    // root are covered.
    if (depth > 0) _getObjectsWithNameRec(c, name, li, depth - 1);
  }
}

// Blends local values, so the result lies between the two nodes in space only when all three have
// parents with the same frame. If any of them is null, dst stays as it is.
void Gallery::LerpTransform(Node* dst, const Node* from, const Node* to, float t, bool doScale) {
  if (!dst || !from || !to) return;
  dst->setLocalPosition(Vec3::lerp(from->localPosition(), to->localPosition(), t));
  dst->setLocalRotation(engine::Quat::lerp(from->localRotation(), to->localRotation(), t));
  if (doScale) dst->setLocalScale(Vec3::lerp(from->localScale(), to->localScale(), t));
}

void Gallery::start() {
  // The phone control may update before this behaviour in a frame: it must not hear the user even
  // on the first one.
  if (swipeAndGyro) swipeAndGyro->IgnoreInput = blockInput;
  if (useBackgroundLoading) world().backgroundLoadingPriority = engine::ThreadPriority::Low;
  startRoutine(InitGallery());
}

void Gallery::buildItems() {
  // Slots switched off in the scene are left out entirely and get no id. A null root gives an
  // empty row.
  const std::vector<Node*> slots = getChildren(GalleryItemsRoot, false);
  // Reserved once: the frame update keeps pointers to items.
  galleryItems.reserve(slots.size());
  int counter = 0;
  float widthSum = 0.0f;
  for (Node* o : slots) {
    GalleryItem gi;
    gi.root = o;
    gi.painting = getChildWithName(o, "Painting");
    gi.frame = getChildWithName(o, "Frame");
    gi.litFrame = getChildWithName(o, "LitFrame");
    gi.loading = getChildWithName(o, "Loading");
    gi.info = getChildWithName(InfoRoot, o->name() + "_Info");
    // Several slots may end up sharing this one fallback node, so a change made to it through one
    // item shows for the others.
    if (!gi.info) gi.info = getChildWithName(InfoRoot, "Fallback_Info");
    // Every slot is pushed, so the id equals the item's index in galleryItems.
    gi.id = counter++;
    // For now this holds the scene's root node, or null when that scene is not loaded yet.
    // InitGallery later replaces it with the root's child "Main".
    gi.main = NodeLookup::Find(o->name() + "_Main");
    setActive(gi.info, false);

    const GenGeometry* painting = geometryOf(gi.painting);
    const GenGeometry* frame = geometryOf(gi.frame);
    // Without its geometry settings a slot takes no room in the row rather than stopping start-up.
    if (!painting) Log("Warning no GenGeometry on " + o->name() + "/Painting", engine::LogLevel::Warning);
    if (!frame) Log("Warning no GenGeometry on " + o->name() + "/Frame", engine::LogLevel::Warning);
    // Half the slot's full width: half the painting plus the frame on one side. It is added once
    // before and once after the slot's centre, so neighbours touch. With innerWidth 2 and
    // outerWidth 0.5 in each slot, w is 1.5 and the offsets are 0, 3 and 6.
    const float w = (painting ? painting->innerWidth : 0.0f) * 0.5f + (frame ? frame->outerWidth : 0.0f);
    // The row is measured from the first slot's centre, so nothing is added while the sum is still
    // 0.
    if (widthSum != 0.0f) widthSum += w;
    gi.widthSumOffset = widthSum;
    widthSum += w;

    galleryItems.push_back(std::move(gi));
    if (doLog()) Log("InitGallery iterate GalleryItemsRoot added " + o->name());
  }
}

void Gallery::failStartup() {
  startupFailed_ = true;
  engine::TextMesh* text = nullptr;
  if (fatalError) {
    text = fatalError->getComponent<engine::TextMesh>();
    // The text may sit on a child of the panel instead of the panel itself.
    if (!text) text = fatalError->getComponentInChildren<engine::TextMesh>(true);
  }
  if (text) text->text = kFatalErrorText;
  if (!fatalError || !text) {
    // Nowhere to show the panel: the log is the only place left to say it.
    Log(std::string(" no fatalError panel: ") + kFatalErrorText, engine::LogLevel::Error);
  }
  // A panel without a text is still shown, in addition to the log entry.
  setActive(fatalError, true);
  setActive(welcomeDarkenObj, false);
  setActive(welcomeObj, false);
  setActive(welcomeSpinner, false);
}

// Start-up: the welcome overlay shows while the painting slots are found and their scenes loaded
// one by one; then the opening zoom, and the info panel's entrance when asked for.
// useBackgroundLoading is read at each step it governs, so a change made while start-up runs
// applies from the next step on.
engine::Routine Gallery::InitGallery() {
  if (doLog()) Log("InitGallery BEGIN");
  showWelcome();
  findSlots();
  resetBrowsingAndSound();
  startFadeIn();
  for (std::size_t i = 0; i < galleryItems.size(); ++i) {
    bool failed = false;
    co_await loadSlot(i, failed);
    if (failed) co_return;
  }
  allLoadingDone = true;
  co_await openingZoom();
  endWelcome();
  if (ShowInfoAtStart) co_await infoEntrance();
  if (doLog()) Log("InitGallery END");
  startupEnded_ = true;
}

void Gallery::showWelcome() {
  _showInfoAtStart = false;
  engine::Application::setSleepTimeout(engine::Application::kNeverSleep);
  setActive(welcomeObj, true);
  setActive(welcomeSpinner, true);
  setActive(welcomeDarkenObj, true);
  if (InfoHintObj)
    if (auto* r = InfoHintObj->getComponent<engine::MeshRenderer>())
      if (auto m = r->sharedMaterial()) m->setFloat("_Opacity", 0.0f);
}

void Gallery::findSlots() {
  MoveBoundLayerMask = layerMaskFor("MoveBound");
  GazePointLayerMask = layerMaskFor("GazePoint");
  PaintingsLayerMask = layerMaskFor("Paintings");
  galleryItems = {};
  GalleryRoot = getChildWithName(&node(), "Gallery");
  GalleryItemsRoot = getChildWithName(&node(), "GalleryItems");
  setActive(GalleryRoot, true);
  setActive(GalleryItemsRoot, true);
  // Without them the gallery still starts, empty; say why.
  if (!GalleryRoot) Log("Warning no child Gallery", engine::LogLevel::Warning);
  if (!GalleryItemsRoot) Log("Warning no child GalleryItems: no painting slots", engine::LogLevel::Warning);
  if (doLog()) Log("InitGallery iterate GalleryItemsRoot");
  buildItems();
}

void Gallery::resetBrowsingAndSound() {
  _touchpadBrowse.setClock(&world().time());
  _touchpadBrowse.PageCount(static_cast<int>(std::min<std::size_t>(galleryItems.size(), INT_MAX)));
  setMixerFloat(PortalMixer, "Portal", -80.0f);
  setMixerFloat(GalleryMixer, "Gallery", -80.0f);
  GalleryMixerStartFade = static_cast<float>(world().time().time);
}

void Gallery::startFadeIn() {
  setActive(tapToEnterObj, false);
  for (ScreenFadeLX* fade : {ScreenFadeLX::instance1, ScreenFadeLX::instance2, ScreenFadeLX::instance3})
    if (fade) fade->triggerFade(true);
  initedGallery = true;
  if (cameraFolder) cameraFolder->setLocalPosition(cameraPosLoading);
}

// Slot i: its painting scene (loaded unless already present, else the shared fallback), then its
// world prepared and switched off until entered. Sets `failed` and shows the error panel when
// neither scene can be found; a scene without "Main" leaves the slot unloaded.
engine::Routine Gallery::loadSlot(std::size_t i, bool& failed) {
  const std::string N = galleryItems[i].root->name();
  if (!galleryItems[i].main) {
    const std::string sceneName = N + "_Main";
    if (engine::World::canLoadScene(sceneName)) {
      if (useBackgroundLoading) {
        auto op = world().loadSceneAsync(sceneName, engine::LoadSceneMode::Additive);
        if (op) co_await op;
      } else {
        world().loadScene(sceneName, engine::LoadSceneMode::Additive);
        co_await engine::nextFrame();
      }
      galleryItems[i].main = NodeLookup::Find(sceneName);
    } else {
      galleryItems[i].main = NodeLookup::Find("Fallback_Main");
    }
  }
  if (useBackgroundLoading) co_await engine::nextFrame();

  if (!galleryItems[i].main) {
    failStartup();
    failed = true;
    co_await engine::nextFrame();
    co_return;
  }

  GalleryItem& gi = galleryItems[i];
  Node* sceneRoot = gi.main;
  gi.main = getChildWithName(sceneRoot, "Main");
  if (!gi.main) {
    // Nothing of this painting can be prepared; the slot stays unloaded and cannot be entered.
    Log("Warning null 2 " + N, engine::LogLevel::Warning);
    currentSelection += 0.0001f;
    co_return;
  }
  prepareTunnel(gi);
  co_await collectTransitionNodes(i);

  GalleryItem& done = galleryItems[i];
  for (Node* b : done.behind) setActive(b, false);
  setActive(done.main, false);
  setActive(done.loading, false);
  done.isLoaded = true;
  currentSelection += 0.0001f;
}

// The tunnel's material takes the size of the frame's opening.
void Gallery::prepareTunnel(GalleryItem& gi) {
  const std::string N = gi.root->name();
  gi.tunnel = getChildWithName(gi.main, "Tunnel");
  gi.tunnelSound = getChildWithName(gi.main, "TunnelSound");
  const GenGeometry* frame = geometryOf(gi.frame);
  engine::Renderer* tunnelRenderer = gi.tunnel ? gi.tunnel->getComponent<engine::Renderer>() : nullptr;
  if (!tunnelRenderer) {
    Log("Warning no Tunnel renderer in " + N, engine::LogLevel::Warning);
  } else if (frame) {
    // A renderer without a material has no instance to write to.
    if (auto m = tunnelRenderer->material()) {
      m->setFloat("_rectW", frame->innerWidth);
      m->setFloat("_rectH", frame->innerHeight);
    } else {
      Log("Warning no Tunnel material in " + N, engine::LogLevel::Warning);
    }
  }
}

// The "Behind" nodes and the transition adjustments of slot i: from its scene root's precomputed
// lists when it has them, else searched by name (numbered 2, 3, ... after the first), a frame apart
// with background loading.
engine::Routine Gallery::collectTransitionNodes(std::size_t i) {
  GalleryItem& gi = galleryItems[i];
  if (KelvaneSceneRoot* r = gi.main->parent() ? gi.main->parent()->getComponent<KelvaneSceneRoot>() : nullptr) {
    gi.behind = r->Behind;
    gi.transitionAdjustments = r->TransitionAdjustments;
    co_return;
  }
  gi.behind = toList(getObjectsWithNameRecursive(gi.main, "Behind"));
  gi.transitionAdjustments = SharedList<TransitionAdjustment>::make();
  if (useBackgroundLoading) co_await engine::nextFrame();
  while (true) {
    if (doLog()) Log("InitGallery createTransitionAdjustment");
    TransitionAdjustment ta;
    GalleryItem& g = galleryItems[i];
    const std::size_t count = g.transitionAdjustments.size();
    const std::string suffix = count == 0 ? std::string() : std::to_string(count + 1);
    ta.forGallery = firstOf(getObjectsWithNameRecursive(g.main, "TransitionAdjustmentForGallery" + suffix));
    if (useBackgroundLoading) co_await engine::nextFrame();
    ta.forCamera = firstOf(getObjectsWithNameRecursive(galleryItems[i].main, "TransitionAdjustmentForCamera" + suffix));
    if (useBackgroundLoading) co_await engine::nextFrame();
    ta.nodes = toList(getObjectsWithNameRecursive(galleryItems[i].main, "TransitionAdjustmentNode" + suffix));
    if (useBackgroundLoading) co_await engine::nextFrame();
    if (ta.nodes.empty()) break;
    galleryItems[i].transitionAdjustments.push_back(std::move(ta));
  }
}

void Gallery::findTransitionNodes(GalleryItem& gi) {
  if (KelvaneSceneRoot* r = gi.main->parent() ? gi.main->parent()->getComponent<KelvaneSceneRoot>() : nullptr) {
    gi.behind = r->Behind;
    gi.transitionAdjustments = r->TransitionAdjustments;
    return;
  }
  gi.behind = toList(getObjectsWithNameRecursive(gi.main, "Behind"));
  gi.transitionAdjustments = SharedList<TransitionAdjustment>::make();
  while (true) {
    const std::size_t count = gi.transitionAdjustments.size();
    const std::string suffix = count == 0 ? std::string() : std::to_string(count + 1);
    TransitionAdjustment ta;
    ta.forGallery = firstOf(getObjectsWithNameRecursive(gi.main, "TransitionAdjustmentForGallery" + suffix));
    ta.forCamera = firstOf(getObjectsWithNameRecursive(gi.main, "TransitionAdjustmentForCamera" + suffix));
    ta.nodes = toList(getObjectsWithNameRecursive(gi.main, "TransitionAdjustmentNode" + suffix));
    if (ta.nodes.empty()) break;
    gi.transitionAdjustments.push_back(std::move(ta));
  }
}

// The camera moves from its loading position to the row over four seconds while the welcome
// overlay fades; input is accepted after two.
engine::Routine Gallery::openingZoom() {
  const float zoomTime = 4.0f;
  float t = 0.0f;
  do {
    t += world().time().deltaTime;
    setOpacity(welcomeObj, 1.0f - smoothstepInline(0.0f, 1.3f, t));
    setOpacity(welcomeDarkenObj, 1.0f - smoothstepInline(0.6f, 1.5f, t));
    setOpacity(welcomeSpinner, 1.0f - smoothstepInline(0.0f, 0.6f, t));
    if (t > 2.0f)
      blockInput = false;
    else if (t > 1.2f)
      selectionTarget = 0.0f;
    if (ShowInfoAtStart && t > 1.0f && !_showInfoAtStart) {
      initialZoomHalfDone = true;
      _showInfoAtStart = true;
      if (InfoRoot && InfoTransformStart) {
        InfoRoot->setLocalPosition(InfoTransformStart->localPosition());
        InfoRoot->setLocalRotation(InfoTransformStart->localRotation());
      }
    }
    float s = smoothstepInline(0.5f, zoomTime, t);
    s = s * s * (3.0f - 2.0f * s);
    if (cameraFolder) cameraFolder->setLocalPosition(cameraPosLoading + (cameraPosDoneLoading - cameraPosLoading) * s);
    co_await engine::nextFrame();
  } while (t < zoomTime);
}

void Gallery::endWelcome() {
  initialZoomHalfDone = true;
  initialZoomDone = true;
  setActive(welcomeObj, false);
  setActive(welcomeDarkenObj, false);
  setActive(welcomeSpinner, false);
}

// A second after the zoom, the info panel moves from its start pose to its place.
engine::Routine Gallery::infoEntrance() {
  co_await engine::seconds(1.0f);
  const float duration = 2.3f;
  float t = 0.0f;
  do {
    t += world().time().deltaTime;
    const float x = smoothstepInline(0.0f, duration, t);
    LerpTransform(InfoRoot, InfoTransformStart, InfoTransform, x * x * (3.0f - 2.0f * x), true);
    co_await engine::nextFrame();
  } while (t < duration);
  _showInfoAtStart = false;
}
