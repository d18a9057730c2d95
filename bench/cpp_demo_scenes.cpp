// The demo's scenes built by C++ code, as the demo was built before it became files: the reference
// that loading the demo's files is measured against.

#include "cpp_demo_scenes.h"

#include <memory>
#include <string>
#include <vector>

#include "demo/demo_interaction.h"
#include "gallery/gallery.h"
#include "gallery/gallery_item.h"
#include "gallery/gen_geometry.h"
#include "gallery/kelvane_scene_root.h"
#include "gallery/loading_scene_script.h"
#include "gallery/lx_camera_bound.h"
#include "gallery/node_lookup.h"
#include "gallery/screen_fade_lx.h"
#include "input/swipe_and_gyro_control.h"
#include "input/vr_cursor.h"
#include "input/vr_input.h"
#include "platform/audio.h"
#include "platform/camera.h"
#include "platform/headset.h"
#include "platform/material.h"
#include "platform/physics.h"
#include "platform/renderer.h"
#include "platform/text_mesh.h"
#include "platform/world.h"

using demo::DemoControllerPose;
using demo::DemoHeadTracking;
using engine::Color;
using engine::Material;
using engine::Node;
using engine::Vec3;
using engine::World;

namespace cpp_demo {
namespace {

// Builds the demo's scenes as node trees in code and registers one builder per scene name, so that
// a tree is made when the registry runs its builder, not at registration. One table of paintings
// drives both the gallery's row of slots and the separate painting scenes. Small helpers stack up:
// a placed node, a node with a renderer and material, then a quad with an opacity. The gallery
// builder makes its nodes first and hands their pointers to the gallery component at the end.
// Painting worlds look up the camera rig by name, so the "start" scene has to be built before
// them.
struct CppSlot {
  const char* name;
  float paintingWidth;
  float paintingHeight;
  // Width of the border on one side; the slot's collider counts it twice in each direction.
  float frameWidth;
  // False gives the painting a slot in the row but no "_Info" quad and no "_Main" scene.
  bool hasScene;
  bool sceneRoot;
  // How many sets of TransitionAdjustment nodes are built; from the second set on, the names carry
  // a number.
  int adjustments;
  // Length of the chain of "Behind" nodes, each the parent of the next; 0 builds none.
  int behind;
  bool galleryPose;
};

// Carries the interaction parts from the code that builds them to the code that wires up the
// gallery.
struct GalleryInteraction {
  // Stays null when the rig or the camera is missing, and connectGallery passes that null on.
  Luxmere::SwipeAndGyroControl* swipeAndGyro = nullptr;
  Luxmere::VRCursor* cursor = nullptr;
  engine::Node* controller = nullptr;
};

// Each call makes a new material, so changing a property on one node's material leaves the other
// nodes alone.
std::shared_ptr<engine::Material> material(const char* shader, const char* name) {
  auto m = std::make_shared<engine::Material>(engine::Shader::find(shader));
  m->name = name;
  return m;
}

// Adds what the camera and rig allow: head tracking needs the camera, the swipe control needs
// both. The hand controller is built in either case, with a null anchor if there is no rig.
GalleryInteraction addGalleryInteraction(World& w, Node* rig, Node* camera) {
  GalleryInteraction out;
  if (camera) camera->addComponent<DemoHeadTracking>();

  if (rig && camera) {
    auto* sg = rig->addComponent<Luxmere::SwipeAndGyroControl>();
    sg->TargetOverride = camera;
    sg->TargetCameraForZoom = camera;
    sg->CardboardLogo = material("Luxmere/Unlit Opacity", "CardboardLogo");
    out.swipeAndGyro = sg;
  }

  // The hand controller: a laser ray that the gallery switches on while a controller is connected.
  Node* hand = w.createNode("Controller");
  auto* pose = hand->addComponent<DemoControllerPose>();
  pose->anchor = rig;
  auto* line = hand->addComponent<engine::LineRenderer>();
  // The ray's points are relative to the hand, so the line follows the controller without being
  // rewritten. Its far end, 5 units along local z, is where the CursorDot child sits.
  line->useWorldSpace = false;
  line->positions = {Vec3::zero(), Vec3(0.0f, 0.0f, 5.0f)};
  line->startWidth = 0.004f;
  line->endWidth = 0.002f;
  line->setSharedMaterial(material("Luxmere/Laser", "Laser"));
  Node* dot = w.createNode("CursorDot", hand);
  dot->setLocalPosition(Vec3(0.0f, 0.0f, 5.0f));
  dot->addComponent<engine::MeshRenderer>()->setSharedMaterial(material("Luxmere/Laser", "CursorDot"));
  out.cursor = hand->addComponent<Luxmere::VRCursor>();
  out.controller = hand;
  return out;
}

void connectGallery(Gallery& g, const GalleryInteraction& gi) { g.swipeAndGyro = gi.swipeAndGyro; }

// Places the lean-out check and its effect at the given viewpoint. Both nodes hang below "Main"
// but are placed with setPosition rather than the local position used by the node helper.
void addPaintingInteraction(World& w, Node* main, Vec3 viewPoint) {
  if (!main) return;
  Node* center = w.createNode("CameraBoundCenter", main);
  center->setPosition(viewPoint);
  Node* effect = w.createNode("CameraBoundEffect", main);
  effect->setPosition(viewPoint);
  auto fx = material("Luxmere/Camera Bound", "CameraBoundEffect");
  // The effect starts with zero intensity on an inactive node, so nothing of it shows until both
  // are changed.
  fx->setFloat("_Intensity", 0.0f);
  effect->addComponent<engine::MeshRenderer>()->setSharedMaterial(fx);
  effect->setActive(false);
  auto* bound = center->addComponent<lxCameraBound>();
  // The rig belongs to the gallery scene, not to this one, so it is found by name. Renaming
  // "CameraFolder" there or building this world first would break the link.
  bound->cameraObj = w.find("CameraFolder");
  bound->cameraBoundEffect = effect;
  // Only a tracked head leans; on a phone the magic window's dolly moves the camera on purpose and
  // must not read as leaning out.
  if (!w.service<engine::Headset>().present()) center->setActive(false);
}

// The order here is the order of the slots under GalleryItems and of the registered scenes.
// Nocturne has no scene, so its last four values are not used; Orchard covers the case of two
// adjustment sets and two nested "Behind" nodes.
constexpr CppSlot kSlots[] = {
    // name       width  height frame  scene  root   adj behind galleryPose
    {"Kelvane", 1.20f, 0.90f, 0.08f, true, true, 1, 1, true},
    {"Orchard", 0.80f, 1.00f, 0.05f, true, false, 2, 2, true},
    {"Harbour", 1.60f, 0.90f, 0.12f, true, false, 1, 1, true},
    {"Lantern", 0.60f, 0.80f, 0.04f, true, false, 1, 1, false},
    {"Nocturne", 1.00f, 1.00f, 0.10f, false, false, 0, 0, false},
};

// The builders put these numbers on nodes directly, while registerCppDemoScenes gives them their
// names; both sides must use the same constants.
constexpr int kPaintingsLayer = 8;
constexpr int kGazePointLayer = 9;
constexpr int kMoveBoundLayer = 10;

// Row height and distance of the paintings in front of the camera rig.
constexpr float kRowY = 1.685f;
// The camera rig stands at z 2.9, so the row is 2.1 units in front of it, and the main wall lies
// 0.05 behind the row.
constexpr float kRowZ = 5.0f;

// Keeps the mixer assets of a scene alive: mixer groups only hold their mixer weakly.
class DemoAudioAssets : public engine::Component {
 public:
  // Owning pointers: the mixers live as long as this component on the "Audio" node does.
  std::vector<std::shared_ptr<engine::AudioMixer>> mixers;
};

// Like material(), but also sets the listed float properties; an empty list leaves the shader's
// own values.
std::shared_ptr<Material> makeMaterial(const char* shader, const char* name,
                                       std::initializer_list<std::pair<const char*, float>> floats) {
  auto m = std::make_shared<Material>(engine::Shader::find(shader));
  m->name = name;
  for (const auto& [prop, v] : floats) m->setFloat(prop, v);
  return m;
}

// The position is local to the parent. A null parent makes a top-level node, for which it is the
// world position.
Node* node(World& w, std::string_view name, Node* parent, Vec3 pos = Vec3::zero()) {
  Node* n = w.createNode(name, parent);
  n->setLocalPosition(pos);
  return n;
}

Node* drawn(World& w, std::string_view name, Node* parent, std::shared_ptr<Material> m, Vec3 pos = Vec3::zero()) {
  Node* n = node(w, name, parent, pos);
  n->addComponent<engine::MeshRenderer>()->setSharedMaterial(std::move(m));
  return n;
}

// The quad's material takes the node's name and belongs to this quad alone, so each one can fade
// separately. The name is copied to a std::string because a string_view need not end in a null
// character.
Node* opacityQuad(World& w, std::string_view name, Node* parent, float opacity, Vec3 pos = Vec3::zero()) {
  return drawn(w, name, parent,
               makeMaterial("Luxmere/Unlit Opacity", std::string(name).c_str(), {{"_Opacity", opacity}}), pos);
}

// outerWidth serves for both outer dimensions, which makes the border equally wide on all four
// sides; the painting itself passes 0.
void addGeometry(Node* n, float innerWidth, float innerHeight, float outerWidth, GenGeometry::geometryType type) {
  auto* g = n->addComponent<GenGeometry>();
  g->innerWidth = innerWidth;
  g->innerHeight = innerHeight;
  g->outerWidth = outerWidth;
  g->outerHeight = outerWidth;
  g->depth = 0.03f;
  g->type = type;
}

// Every slot is built at the same spot in the middle of the row; the spacing between paintings is
// not set here.
void buildSlot(World& w, Node* items, const CppSlot& s) {
  Node* slot = node(w, s.name, items, Vec3(0.0f, kRowY, kRowZ));
  slot->setLayer(kPaintingsLayer);
  auto* box = slot->addComponent<engine::BoxCollider>();
  // The collider covers the painting and its border on both sides. Kelvane gives 1.20 + 2 * 0.08 =
  // 1.36 wide and 0.90 + 2 * 0.08 = 1.06 high.
  box->size = Vec3(s.paintingWidth + 2.0f * s.frameWidth, s.paintingHeight + 2.0f * s.frameWidth, 0.1f);
  slot->addComponent<GalleryItem>();

  Node* painting = drawn(w, "Painting", slot,
                         makeMaterial("Luxmere/Painting", s.name, {{"_EmissiveMul", 0.0f}, {"_Dissolve", 0.0f}}));
  addGeometry(painting, s.paintingWidth, s.paintingHeight, 0.0f, GenGeometry::geometryType::Frame);
  Node* frame = drawn(w, "Frame", slot, makeMaterial("Luxmere/Frame", "Frame", {}));
  addGeometry(frame, s.paintingWidth, s.paintingHeight, s.frameWidth,
              GenGeometry::geometryType::FrameWithCornerquality);
  Node* lit = opacityQuad(w, "LitFrame", slot, 0.0f);
  lit->setActive(false);
  // The camera looks from smaller z, so -0.05 puts this quad just in front of the painting.
  opacityQuad(w, "Loading", slot, 1.0f, Vec3(0.0f, 0.0f, -0.05f));
}

// The painting's world below "Main": the tunnel, its sound, the adjusted content with its "Behind"
// nodes, and the colliders the viewpoint drift aims at.
void buildPaintingWorld(World& w, Node* main, const CppSlot& s) {
  drawn(w, "Tunnel", main,
        makeMaterial("Luxmere/Tunnel", "Tunnel", {{"_rectW", 1.0f}, {"_rectH", 1.0f}, {"_AnimPos", 0.0f}}),
        Vec3(0.0f, kRowY, kRowZ));
  Node* sound = node(w, "TunnelSound", main, Vec3(0.0f, kRowY, kRowZ + 0.5f));
  auto* src = sound->addComponent<engine::AudioSource>();
  src->setClip(engine::AudioClip::create(std::string(s.name) + " tunnel", 6.0f));
  src->setLoop(true);

  // Orchard's two rounds give "TransitionAdjustmentNode" at z 6 and "TransitionAdjustmentNode2" at
  // z 7. The gallery and camera nodes of a round get the same suffix, which is what ties a set
  // together.
  for (int a = 0; a < s.adjustments; ++a) {
    const std::string suffix = a == 0 ? std::string() : std::to_string(a + 1);
    // Without a gallery pose the adjusted content starts from the origin.
    if (s.galleryPose)
      node(w, "TransitionAdjustmentForGallery" + suffix, main, Vec3(0.0f, 0.0f, 6.0f + static_cast<float>(a)));
    node(w, "TransitionAdjustmentForCamera" + suffix, main, Vec3(0.0f, 0.0f, 0.0f));
    // Has the same position as the gallery pose of its set, when there is one, so the two coincide
    // as built.
    Node* content = node(w, "TransitionAdjustmentNode" + suffix, main, Vec3(0.0f, 0.0f, 6.0f + static_cast<float>(a)));
    Node* scenery = node(w, "Scenery", content);
    drawn(w, "Ground", scenery, makeMaterial("Luxmere/Painting World", "Ground", {}));
    // Only the first set gets the drift's colliders, so a painting has one wall and one bound
    // however many sets it has. With the content at z 6, the wall ends up at z 18 below "Main" and
    // the sphere's centre at z 9.
    if (a == 0) {
      Node* wall = node(w, "GazeWall", scenery, Vec3(0.0f, kRowY, 12.0f));
      wall->setLayer(kGazePointLayer);
      wall->addComponent<engine::BoxCollider>()->size = Vec3(20.0f, 10.0f, 0.2f);
      Node* bound = node(w, "MoveBound", content, Vec3(0.0f, kRowY, 3.0f));
      bound->setLayer(kMoveBoundLayer);
      auto* sphere = bound->addComponent<engine::SphereCollider>();
      sphere->radius = 1.5f;
      sphere->isTrigger = true;
    }
  }
  // The same coordinates as the camera rig in the gallery scene; if the rig moves, this viewpoint
  // has to move with it.
  addPaintingInteraction(w, main, Vec3(0.0f, kRowY, 2.9f));
  Node* behind = nullptr;
  // The position is local, so nesting adds up: Orchard's first node is at z 4 below "Main" and its
  // second, a child of the first, at z 8.
  for (int b = 0; b < s.behind; ++b) {
    // "Behind" nodes may sit anywhere below "Main", even below each other.
    behind = drawn(w, "Behind", b == 0 ? main : behind, makeMaterial("Luxmere/Painting World", "Behind", {}),
                   Vec3(0.0f, kRowY, 4.0f));
  }
}

void buildPaintingScene(World& w, const CppSlot& s) {
  Node* root = node(w, std::string(s.name) + "_Main", nullptr);
  root->addComponent<NodeLookup>();
  Node* main = node(w, "Main", root);
  buildPaintingWorld(w, main, s);
  // This comes after buildPaintingWorld because the lists are computed from the tree, which has to
  // be complete by then.
  if (s.sceneRoot) {
    // The lists an authoring tool computes when it saves the scene.
    auto* r = root->addComponent<KelvaneSceneRoot>();
    r->OnBeforeSceneSave(root->name());
  }
}

// Built into the gallery's world instead of being registered as a scene, and kept out of kSlots so
// that it gets no place in the row. buildPaintingWorld reads the name, the two counts and
// galleryPose; the sizes and the other flags have no effect here.
void buildFallback(World& w) {
  Node* root = node(w, "Fallback_Main", nullptr);
  root->addComponent<NodeLookup>();
  Node* main = node(w, "Main", root);
  const CppSlot fallback{"Fallback", 1.0f, 1.0f, 0.1f, false, false, 1, 1, true};
  buildPaintingWorld(w, main, fallback);
}

void buildLoadingScene(World& w) {
  Node* loader = node(w, "Loader", nullptr);
  auto indicator = makeMaterial("Luxmere/Unlit Opacity", "Loading indicator", {{"_Opacity", 0.0f}});
  auto* script = loader->addComponent<LoadingSceneScript>();
  // Must match the name under which registerCppDemoScenes adds the gallery scene.
  script->sceneName = "start";
  // The script and the "Indicator" quad share this one material, so a fade made by the script
  // shows on the quad.
  script->fadeMaterial = indicator;
  Node* cam = node(w, "LoadingCamera", loader, Vec3(0.0f, kRowY, 0.0f));
  cam->setTag("MainCamera");
  cam->addComponent<engine::Camera>();
  drawn(w, "Indicator", cam, indicator, Vec3(0.0f, 0.0f, 2.0f));
}

// Nodes come first and the Gallery component last, since its fields point at nodes, audio sources
// and mixer groups made along the way.
void buildGalleryScene(World& w, bool withFallback) {
  Node* input = node(w, "VRInput", nullptr);
  input->addComponent<Luxmere::VRInput>();

  Node* root = node(w, "root", nullptr);
  Node* room = node(w, "Gallery", root);
  Node* wall = drawn(w, "MainWall", room, makeMaterial("Luxmere/Gallery Wall", "MainWall", {}),
                     Vec3(0.0f, kRowY, kRowZ + 0.05f));
  wall->getComponent<engine::MeshRenderer>()->sharedMaterial()->setVector("_PosAndSize", engine::Vec4(0, 0, 0, 0));
  drawn(w, "Floor", room, makeMaterial("Luxmere/Gallery Wall", "Floor", {}));

  Node* items = node(w, "GalleryItems", root);
  for (const CppSlot& s : kSlots) buildSlot(w, items, s);

  Node* infoRoot = node(w, "InfoRoot", root, Vec3(0.0f, kRowY - 0.8f, kRowZ - 1.0f));
  // Same filter as for the painting scenes: four paintings get an info quad and Nocturne gets
  // none. The fallback is not in the table and gets its quad separately.
  for (const CppSlot& s : kSlots)
    if (s.hasScene) opacityQuad(w, std::string(s.name) + "_Info", infoRoot, 0.0f);
  opacityQuad(w, "Fallback_Info", infoRoot, 0.0f);
  // The start pose lies 0.8 lower than the end pose (y 0.085 against 0.885) and is tilted by 40
  // degrees; the end pose equals InfoRoot's position as built.
  Node* infoStart = node(w, "InfoTransformStart", root, Vec3(0.0f, kRowY - 1.6f, kRowZ - 1.0f));
  infoStart->setLocalEulerAngles(Vec3(40.0f, 0.0f, 0.0f));
  Node* infoEnd = node(w, "InfoTransform", root, Vec3(0.0f, kRowY - 0.8f, kRowZ - 1.0f));

  Node* rig = node(w, "CameraFolder", nullptr, Vec3(0.0f, kRowY, 2.9f));
  Node* camNode = node(w, "Camera", rig);
  camNode->setTag("MainCamera");
  camNode->addComponent<engine::Camera>();
  camNode->addComponent<ScreenFadeLX>();
  // A child of the camera, so the welcome, hint and error nodes below it stay in view as the head
  // turns.
  Node* overlay = node(w, "Overlay", camNode, Vec3(0.0f, 0.0f, 0.5f));
  // The welcome picture, its darkening and the spinner start opaque, while the tap and info hints
  // start at opacity 0.
  Node* welcome = opacityQuad(w, "Welcome", overlay, 1.0f);
  Node* darken = opacityQuad(w, "WelcomeDarken", overlay, 1.0f);
  Node* spinner = opacityQuad(w, "WelcomeSpinner", overlay, 1.0f);
  Node* tap = opacityQuad(w, "TapToEnter", overlay, 0.0f);
  Node* hint = opacityQuad(w, "InfoHint", overlay, 0.0f, Vec3(0.0f, -0.2f, 0.0f));
  Node* fatal = node(w, "FatalError", overlay);
  auto* text = fatal->addComponent<engine::TextMesh>();
  text->anchor = engine::TextAnchor::MiddleCenter;
  text->alignment = engine::TextAlignment::Center;
  fatal->setActive(false);
  Node* bound = node(w, "CameraBound", rig);
  bound->setActive(false);
  // The phone control, head tracking and hand controller update before the gallery reads them.
  const GalleryInteraction interaction = addGalleryInteraction(w, rig, camNode);

  Node* audio = node(w, "Audio", nullptr);
  auto* assets = audio->addComponent<DemoAudioAssets>();
  // Returns just the master group, which does not keep its mixer alive. Without the push_back the
  // local pointer would be the last owner, and the mixer would be gone when the lambda returns.
  auto mixer = [&](const char* name, const char* exposed) {
    auto m = engine::AudioMixer::create(name);
    m->exposeParameter(exposed, 0.0f);
    assets->mixers.push_back(m);
    return m->masterGroup();
  };
  Node* globalNode = node(w, "GlobalSound", audio);
  auto* global = globalNode->addComponent<engine::AudioSource>();
  // Neither source starts by itself when the scene loads; the gallery is given both through its
  // fields.
  global->setPlayOnAwake(false);
  Node* portalNode = node(w, "GlobalSoundEnterPortal", audio);
  auto* portal = portalNode->addComponent<engine::AudioSource>();
  portal->setPlayOnAwake(false);
  portal->setClip(engine::AudioClip::create("enterportal", 10.0f));

  auto* g = root->addComponent<Gallery>();
  g->GalleryMixer = mixer("GalleryMixer", "Gallery");
  g->PortalMixer = mixer("PortalMixer", "Portal");
  g->Environment = mixer("EnvironmentMixer", "Environment");
  global->setOutputAudioMixerGroup(g->GalleryMixer);
  portal->setOutputAudioMixerGroup(g->PortalMixer);
  g->GlobalSound = global;
  g->GlobalSoundEnterPortal = portal;
  g->Click = engine::AudioClip::create("Click", 0.08f);
  g->Click2 = engine::AudioClip::create("Click2", 0.1f);
  // The same clip object as the portal source holds, not a second one with the same name.
  g->enterportal = portal->clip();
  g->exitportal = engine::AudioClip::create("exitportal", 1.5f);
  g->hover = engine::AudioClip::create("hover", 0.12f);
  g->cameraFolder = rig;
  g->cameraBound = bound;
  g->fatalError = fatal;
  g->InfoRoot = infoRoot;
  g->InfoTransformStart = infoStart;
  g->InfoTransform = infoEnd;
  g->InfoHintObj = hint;
  g->GalleryMainWall = wall;
  g->tapToEnterObj = tap;
  g->welcomeObj = welcome;
  g->welcomeDarkenObj = darken;
  g->welcomeSpinner = spinner;
  connectGallery(*g, interaction);

  // Comes after the rig is made, because the fallback's painting world looks up "CameraFolder"
  // too.
  if (withFallback) buildFallback(w);
}

}  // namespace

// Adds to the registry and the layer names without clearing them; the benchmark resets both before
// calling this.
void registerCppDemoScenes() {
  engine::LayerMask::define(kPaintingsLayer, "Paintings");
  engine::LayerMask::define(kGazePointLayer, "GazePoint");
  engine::LayerMask::define(kMoveBoundLayer, "MoveBound");
  engine::Shader::declare(ScreenFadeLX::kShaderName);
  engine::SceneRegistry::add("Loading", [](World& w, engine::Scene&) { buildLoadingScene(w); });
  engine::SceneRegistry::add("start", [](World& w, engine::Scene&) { buildGalleryScene(w, true); });
  // The builder runs later, when the scene is loaded, so it captures its own copy of the slot
  // rather than the loop's reference.
  for (const CppSlot& s : kSlots)
    if (s.hasScene)
      engine::SceneRegistry::add(std::string(s.name) + "_Main",
                                 [s](World& w, engine::Scene&) { buildPaintingScene(w, s); });
}

// Lists the registered names with the same hasScene test, and the two must stay in step: the
// benchmark loads each name and reports an error for one that is missing. "start" precedes the
// paintings, which need its camera rig.
std::vector<std::string> cppDemoSceneNames() {
  std::vector<std::string> n{"Loading", "start"};
  for (const CppSlot& s : kSlots)
    if (s.hasScene) n.push_back(std::string(s.name) + "_Main");
  return n;
}

}  // namespace cpp_demo
