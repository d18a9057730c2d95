/*
 * Builds cut-down gallery and painting scenes in code, so tests can run the gallery without scene
 * files. The register functions only store a builder under a scene name; the nodes appear when
 * that scene is loaded. The layout structs decide which parts exist, which lets a test leave out a
 * panel, a material or a whole subtree. Once the gallery scene is loaded, findGallery fetches its
 * component and stepUntil runs frames until a condition holds.
 */
#include "support/gallery_fixtures.h"

#include "gallery/gen_geometry.h"
#include "gallery/kelvane_scene_root.h"
#include "gallery/node_lookup.h"
#include "gallery/screen_fade_lx.h"
#include "input/vr_input.h"
#include "platform/application.h"
#include "platform/audio.h"
#include "platform/camera.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/physics.h"
#include "platform/renderer.h"
#include "platform/text_mesh.h"

using engine::Node;
using engine::Vec3;
using engine::World;

namespace gallery_test {
namespace {

// Keeps a share of each mixer for as long as the root node has this component; Gallery itself is
// handed only the master groups.
class MixerHolder : public engine::Component {
 public:
  std::vector<std::shared_ptr<engine::AudioMixer>> mixers;
};

// Each call makes a material of its own, so fading one node leaves the others alone. The listed
// floats are set to 1, which gives the material those properties from the start.
Node* withMaterial(World& w, const std::string& name, Node* parent, std::initializer_list<const char*> floats) {
  Node* n = w.createNode(name, parent);
  auto m = std::make_shared<engine::Material>(engine::Shader::find("Test/Unlit"));
  for (const char* f : floats) m->setFloat(f, 1.0f);
  n->addComponent<engine::MeshRenderer>()->setSharedMaterial(m);
  return n;
}

void geometry(Node* n, float innerWidth, float innerHeight, float outerWidth) {
  auto* g = n->addComponent<GenGeometry>();
  g->innerWidth = innerWidth;
  g->innerHeight = innerHeight;
  g->outerWidth = outerWidth;
}

// The node names and nesting form the contract with the code that looks them up, so renaming or
// moving a node here changes what can be found.
void buildMini(World& w, const MiniGallery& layout) {
  Node* root = w.createNode("root");
  w.createNode("Gallery", root);
  Node* items = w.createNode("GalleryItems", root);
  for (const MiniSlot& s : layout.slots) {
    Node* slot = w.createNode(s.name, items);
    Node* painting = withMaterial(w, "Painting", slot, {"_EmissiveMul", "_Dissolve"});
    geometry(painting, s.paintingWidth, s.paintingHeight, 0.0f);
    Node* frame = w.createNode("Frame", slot);
    // The frame's inner size equals the painting's size, so the two meet edge to edge; only the
    // frame has an outer width.
    geometry(frame, s.paintingWidth, s.paintingHeight, s.frameOuterWidth);
    withMaterial(w, "Loading", slot, {"_Opacity"});
    // An inactive slot still gets its full set of children.
    slot->setActive(s.active);
  }
  Node* info = w.createNode("InfoRoot", root);
  withMaterial(w, "Fallback_Info", info, {"_Opacity"});

  Node* rig = w.createNode("CameraFolder");
  for (int i = 0; i < layout.screenFades; ++i) {
    // The names run Camera, Camera2, Camera3: index 1 gives Camera2. Only the first is tagged, and
    // a count of 0 leaves the scene without any camera.
    Node* cam = w.createNode(i == 0 ? "Camera" : "Camera" + std::to_string(i + 1), rig);
    if (i == 0) cam->setTag("MainCamera");
    cam->addComponent<engine::Camera>();
    cam->addComponent<ScreenFadeLX>();
  }
  Node* welcome = withMaterial(w, "Welcome", rig, {"_Opacity"});
  Node* darken = withMaterial(w, "WelcomeDarken", rig, {"_Opacity"});
  Node* spinner = withMaterial(w, "WelcomeSpinner", rig, {"_Opacity"});
  Node* tap = withMaterial(w, "TapToEnter", rig, {"_Opacity"});
  // Stays null without the panel, and Gallery's fatalError is then set to null as well.
  Node* fatal = nullptr;
  if (layout.fatalPanel) {
    fatal = w.createNode("FatalError", rig);
    fatal->addComponent<engine::TextMesh>();
    fatal->setActive(false);
  }
  if (layout.fallback) {
    // Created without a parent, so it is a root of its own beside the gallery's root, shaped like
    // a small painting scene.
    Node* fb = w.createNode("Fallback_Main");
    fb->addComponent<NodeLookup>();
    Node* main = w.createNode("Main", fb);
    withMaterial(w, "Tunnel", main, {"_rectW", "_rectH", "_AnimPos"});
    w.createNode("TunnelSound", main);
    w.createNode("Behind", main);
  }

  auto* holder = root->addComponent<MixerHolder>();
  // Creates a mixer with one exposed parameter at 0, stores it in the holder and returns its
  // master group.
  auto group = [&](const char* name, const char* exposed) {
    auto m = engine::AudioMixer::create(name);
    m->exposeParameter(exposed, 0.0f);
    holder->mixers.push_back(m);
    return m->masterGroup();
  };
  // Added once the nodes it refers to exist; the references are filled in before the builder
  // returns.
  auto* g = root->addComponent<Gallery>();
  g->useBackgroundLoading = layout.useBackgroundLoading;
  g->_doLog = layout.doLog;
  g->ShowInfoAtStart = layout.showInfoAtStart;
  g->GalleryMixer = group("GalleryMixer", "Gallery");
  g->PortalMixer = group("PortalMixer", "Portal");
  g->Environment = group("EnvironmentMixer", "Environment");
  g->cameraFolder = rig;
  g->fatalError = fatal;
  g->InfoRoot = info;
  g->tapToEnterObj = tap;
  g->welcomeObj = welcome;
  g->welcomeDarkenObj = darken;
  g->welcomeSpinner = spinner;
  // Without this option neither transform node exists and both fields keep their defaults. With
  // it, the two poses differ in height and scale, so a move between them shows in both.
  if (layout.showInfoAtStart) {
    Node* from = w.createNode("InfoTransformStart", root);
    from->setLocalPosition(Vec3(0.0f, -1.0f, 0.0f));
    Node* to = w.createNode("InfoTransform", root);
    to->setLocalPosition(Vec3(0.0f, 1.0f, 0.0f));
    to->setLocalScale(Vec3(2.0f, 2.0f, 2.0f));
    g->InfoTransformStart = from;
    g->InfoTransform = to;
  }
}

void buildPainting(World& w, const std::string& slot, const MiniPainting& layout) {
  Node* root = w.createNode(slot + "_Main");
  if (layout.nodeLookup) root->addComponent<NodeLookup>();
  // Leaves a bare root: the tunnel and world are skipped, and so is the scene root component, even
  // if the layout asks for it.
  if (!layout.main) return;
  Node* main = w.createNode("Main", root);
  Node* tunnel = withMaterial(w, "Tunnel", main, {"_rectW", "_rectH", "_AnimPos"});
  if (layout.tunnelMaterial) tunnel->getComponent<engine::MeshRenderer>()->setSharedMaterial(layout.tunnelMaterial);
  // Runs after the custom material is set and so wins over it: the renderer stays, with an empty
  // material list.
  if (!layout.tunnelHasMaterial) tunnel->getComponent<engine::MeshRenderer>()->setSharedMaterials({});
  w.createNode("TunnelSound", main);
  Node* world = w.createNode("World", main);
  // Each suffix adds a set of nodes. The camera adjustment hangs under Main and the other two
  // under World; two suffixes with forGallery on give six nodes.
  for (std::size_t i = 0; i < layout.adjustmentSuffixes.size(); ++i) {
    const std::string& sfx = layout.adjustmentSuffixes[i];
    if (layout.forGallery) w.createNode("TransitionAdjustmentForGallery" + sfx, world)->setLocalPosition(Vec3(0, 0, 5));
    w.createNode("TransitionAdjustmentForCamera" + sfx, main);
    w.createNode("TransitionAdjustmentNode" + sfx, world);
  }
  Node* behind = nullptr;
  // Only the second node is nested, inside the first. A count of 3 gives one under World, one
  // within that, and a third under World again; 0 gives none.
  for (int b = 0; b < layout.behind; ++b) behind = w.createNode("Behind", b == 1 ? behind : world);
  // Called by hand and last, when the whole painting tree is in place.
  if (layout.sceneRoot) root->addComponent<KelvaneSceneRoot>()->OnBeforeSceneSave(root->name());
}

}  // namespace

void registerMiniGallery(const std::string& sceneName, const MiniGallery& layout) {
  // The layout is captured by value because the builder runs at load time, when the caller's
  // object may be gone.
  engine::SceneRegistry::add(sceneName, [layout](World& w, engine::Scene&) { buildMini(w, layout); });
}

void registerPainting(const std::string& slot, const MiniPainting& layout) {
  // The scene is registered under the same name that its root node gets, the slot followed by
  // _Main.
  engine::SceneRegistry::add(slot + "_Main",
                             [slot, layout](World& w, engine::Scene&) { buildPainting(w, slot, layout); });
}

// Null both when there is no root node and when the root has no Gallery.
Gallery* findGallery(const World& world) {
  Node* root = world.find("root");
  return root ? root->getComponent<Gallery>() : nullptr;
}

// Returns the number of steps taken, counted from 1, or -1 if the condition never held. The
// condition is tested only after a step, so one that already holds still costs a frame and gives
// 1; a maxFrames of 0 gives -1 without stepping.
int stepUntil(World& world, float dt, const std::function<bool()>& done, int maxFrames) {
  for (int i = 1; i <= maxFrames; ++i) {
    world.step(dt);
    if (done()) return i;
  }
  return -1;
}

}  // namespace gallery_test
