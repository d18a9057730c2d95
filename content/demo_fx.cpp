/*
 * Builds the animated parts of four painting worlds and the gallery's back-button menu in code, as
 * nodes and components below a parent passed in by the caller. addPaintingEffects picks one scene
 * builder by slot name, and the builders share small helpers for a placed node, a quad with its
 * own material and a looping sound. Where sound drives a scene, one node holds both the looping
 * source and a gate with a time window, and action components fade a blend shape, transform,
 * material value or particle force from it. registerEffectsContent separately names the collision
 * layer and sets the texture root.
 */
#include "content/demo_fx.h"

#include <cmath>
#include <memory>
#include <string>

#include "gallery/platform_menu_kelvane.h"
#include "platform/audio.h"
#include "platform/material.h"
#include "platform/mesh.h"
#include "platform/mesh_primitives.h"
#include "platform/physics.h"
#include "platform/renderer.h"
#include "scene_fx/animate_eyes.h"
#include "scene_fx/eye_blink.h"
#include "scene_fx/language_support.h"
#include "scene_fx/lx_action.h"
#include "scene_fx/lx_action_from_audio_source.h"
#include "scene_fx/lx_action_targets.h"
#include "scene_fx/mesh_particle_point.h"
#include "scene_fx/mesh_particle_system.h"
#include "scene_fx/procedural_motion.h"
#include "scene_fx/scene_markers.h"
#include "scene_fx/texture_resources.h"

using engine::Material;
using engine::Node;
using engine::Vec3;
using engine::World;

namespace demo {
namespace {

// Where the painting worlds' content sits in front of the viewer (the content node's frame).
constexpr float kEyeY = 1.685f;

// Keeps a scene's clips and meshes alive with the scene.
class FxAssets : public engine::Component {
 public:
  std::vector<std::shared_ptr<engine::AudioClip>> clips;
};

// Makes a new material on each call, even for the same shader, so animating a value on one quad
// leaves the others alone: Lamp and LampLight use one shader but two materials.
std::shared_ptr<Material> material(const char* shader, const char* name) {
  auto m = std::make_shared<Material>(engine::Shader::find(shader));
  m->name = name;
  return m;
}

Node* at(World& w, std::string_view name, Node* parent, Vec3 pos) {
  Node* n = w.createNode(name, parent);
  n->setLocalPosition(pos);
  return n;
}

// The name is copied into a string because material takes a C string and a string_view need not
// end in a zero; the temporary lives until the whole statement is done.
Node* quad(World& w, std::string_view name, Node* parent, Vec3 pos, float size, const char* shader) {
  Node* n = at(w, name, parent, pos);
  n->addComponent<engine::MeshFilter>()->mesh = engine::primitives::quad(size, size);
  n->addComponent<engine::MeshRenderer>()->setSharedMaterial(material(shader, std::string(name).c_str()));
  return n;
}

engine::AudioSource* loopingSound(Node* n, const char* clip, float seconds) {
  auto* s = n->addComponent<engine::AudioSource>();
  s->setClip(engine::AudioClip::create(clip, seconds));
  s->setLoop(true);
  return s;
}

void kelvane(World& w, Node* content) {
  Node* figure = at(w, "Figure", content, Vec3(-0.6f, kEyeY, 2.0f));
  Node* closed = quad(w, "EyesClosed", figure, Vec3(0, 0.3f, -0.01f), 0.2f, "Luxmere/Painting Overlay");
  Node* half = quad(w, "EyesHalfClosed", figure, Vec3(0, 0.3f, -0.01f), 0.2f, "Luxmere/Painting Overlay");
  auto* blink = figure->addComponent<EyeBlink>();
  blink->eyePairClosed = closed;
  blink->eyePairHalfClosed = half;
  blink->blinkWait = 3.0f;

  Node* owls = at(w, "Owls", content, Vec3(0.8f, kEyeY + 0.6f, 3.0f));
  for (int i = 0; i < 3; ++i)
    quad(w, "OwlEyes" + std::to_string(i + 1), owls, Vec3(0.3f * i, 0.1f * i, 0), 0.1f, "Luxmere/Painting Overlay");
  owls->addComponent<AnimateEyes>()->blinkWait = 2.0f;

  // The face's smile is a blend shape of its mesh, following the hum with soft fades.
  Node* hum = at(w, "Hum", content, Vec3(0, kEyeY, 2.0f));
  loopingSound(hum, "Kelvane hum", 8.0f);
  auto* gate = hum->addComponent<LxActionFromAudioSource>();
  // The window covers seconds 1 to 5 of the 8 second loop, so the smile's 1.2 second fade-out can
  // finish before the loop comes round again.
  gate->ActionStartTime = 1.0f;
  gate->ActionEndTime = 5.0f;
  // Face sits below Hum, the node with the gate, and sets no Source. Waves in harbour lies outside
  // its gate's node and has to name it.
  Node* face = at(w, "Face", hum, Vec3(-0.6f, 0.3f, 0));
  auto faceMesh = engine::primitives::quad(0.4f, 0.5f);
  // The shape holds one offset per vertex, so its vector is sized from the mesh it is added to.
  // All offsets are equal: at full weight the whole quad shifts up by 0.02. The name must match
  // BlendShapeName below.
  engine::BlendShape smile{"Smile", std::vector<Vec3>(faceMesh->vertexCount(), Vec3(0, 0.02f, 0)), {}};
  faceMesh->blendShapes.push_back(std::move(smile));
  auto* skin = face->addComponent<engine::SkinnedMeshRenderer>();
  skin->sharedMesh = faceMesh;
  skin->setSharedMaterial(material("Luxmere/Painting Skin", "Face"));
  auto* smileAction = face->addComponent<LxActionToBlendshape>();
  smileAction->BlendShapeName = "Smile";
  smileAction->InFade = 0.8f;
  smileAction->OutFade = 1.2f;

  // The painting's title, in the system language where the resources have it.
  Node* title = quad(w, "Title", content, Vec3(0, kEyeY + 1.1f, 3.0f), 0.6f, "Luxmere/Unlit Opacity");
  auto* lang = title->addComponent<Luxmere::LanguageSupport>();
  lang->Translations = {{engine::SystemLanguage::German, "de"}, {engine::SystemLanguage::French, "fr"}};
  auto titleMaterial = title->getComponent<engine::MeshRenderer>()->sharedMaterial();
  // quad named this material "Title" after the node. It is the same object the renderer draws
  // with, so the new name, and whatever LanguageSupport changes on it, applies to the visible
  // title.
  titleMaterial->name = "title";
  lang->Materials = {titleMaterial};
}

void orchard(World& w, Node* content) {
  Node* mill = quad(w, "Windmill", content, Vec3(1.0f, kEyeY + 0.5f, 4.0f), 0.8f, "Luxmere/Painting World");
  auto* spin = mill->addComponent<AutoSpin>();
  spin->speed = 45.0f;
  spin->axis = Vec3(0, 0, 1);
  for (int i = 0; i < 3; ++i) {
    Node* b = quad(w, "Branch" + std::to_string(i + 1), content, Vec3(-1.2f + 0.4f * i, kEyeY + 0.8f, 3.5f), 0.5f,
                   "Luxmere/Painting World");
    auto* wob = b->addComponent<AutoWobble>();
    // Each branch gets its own x speed, 1.3, 1.7 and 2.1, so the three do not sway in step.
    wob->speed = Vec3(1.3f + 0.4f * i, 0, 0.9f);
    wob->amount = Vec3(8, 0, 5);
  }
  Node* bird = quad(w, "Bird", content, Vec3(0, kEyeY + 1.2f, 5.0f), 0.2f, "Luxmere/Painting World");
  auto* bob = bird->addComponent<AutoSinePos>();
  // The x and y speeds differ and have no small common ratio, so the bird follows a wandering
  // curve, wide in x (1.5) and shallow in y (0.2), instead of a straight line.
  bob->speed = Vec3(0.7f, 1.9f, 0);
  bob->size = Vec3(1.5f, 0.2f, 0);
  Node* river = quad(w, "River", content, Vec3(0, 0.05f, 4.0f), 3.0f, "Luxmere/Painting Water");
  river->addComponent<uvAnimate>()->vAnimate = -0.1f;
  Node* glow = quad(w, "Sunset", content, Vec3(0, kEyeY + 2.0f, 8.0f), 4.0f, "Luxmere/Painting Glow");
  auto* ramp = glow->addComponent<lxAnimateMaterial>();
  ramp->delay = 2.0f;
  ramp->duration = 6.0f;
  ramp->floatName = "_Glow";
}

void harbour(World& w, Node* content) {
  Node* amb = at(w, "Ambience", content, Vec3(0, kEyeY, 4.0f));
  loopingSound(amb, "Harbour ambience", 12.0f);
  auto* gate = amb->addComponent<LxActionFromAudioSource>();
  gate->ActionStartTime = 2.0f;
  gate->ActionEndTime = 8.0f;

  // BuoyLow and BuoyHigh are empty marker nodes for the two ends of the movement: 0.4 apart in
  // height, with a 12 degree tilt at the top. They share the buoy's parent, and the buoy is
  // created at the low marker's position.
  Node* off = at(w, "BuoyLow", amb, Vec3(0.8f, -1.4f, 1.0f));
  Node* on = at(w, "BuoyHigh", amb, Vec3(0.8f, -1.0f, 1.0f));
  on->setLocalEulerAngles(Vec3(0, 0, 12));
  Node* buoy = quad(w, "Buoy", amb, Vec3(0.8f, -1.4f, 1.0f), 0.3f, "Luxmere/Painting World");
  auto* rise = buoy->addComponent<LxActionToTransform>();
  rise->TransformOff = off;
  rise->TransformOn = on;
  rise->InFade = 2.0f;
  rise->OutFade = 3.0f;
  rise->Smoothness = 0.5f;

  Node* lamp = quad(w, "Lamp", amb, Vec3(-1.0f, 0.4f, 2.0f), 0.2f, "Luxmere/Painting Glow");
  Node* lit = quad(w, "LampLight", lamp, Vec3(0, 0, -0.01f), 0.5f, "Luxmere/Painting Glow");
  lit->setActive(false);
  auto* glow = lamp->addComponent<LxActionToMaterialProperty>();
  glow->MaterialProperty = "_Glow";
  glow->Materials = {lamp->getComponent<engine::MeshRenderer>()->sharedMaterial()};
  glow->InFade = 0.5f;
  glow->OutFade = 1.5f;
  glow->OutDelay = 0.5f;
  auto* light = lit->addComponent<LxActionToTransform>();  // only switches the light by the value
  light->Source = lamp;
  light->ActivateByValue = lit;

  Node* waves = quad(w, "Waves", content, Vec3(0, 0.02f, 5.0f), 6.0f, "Luxmere/Painting Water");
  auto* speed = waves->addComponent<LxActionToMaterialProperty>();
  speed->Source = amb;
  speed->MaterialProperty = "_WaveTime";
  // With CreateScaledTime these are the slow and fast speeds of the wave time, not values written
  // straight to _WaveTime.
  speed->MaterialProperty0 = 0.3f;
  speed->MaterialProperty1 = 1.5f;
  speed->ProcessStyle = LxActionToMaterialProperty::CreateScaledTime;
  speed->InFade = 1.0f;
  speed->OutFade = 1.0f;
  speed->Materials = {waves->getComponent<engine::MeshRenderer>()->sharedMaterial()};

  Node* gulls = at(w, "Gulls", content, Vec3(2.0f, kEyeY + 1.5f, 6.0f));
  auto* call = gulls->addComponent<engine::AudioSource>();
  // Playing on awake is switched off so that the gulls do not sound as soon as the scene starts;
  // DelaySound on the same node holds the 3 second wait.
  call->setPlayOnAwake(false);
  call->setClip(engine::AudioClip::create("gulls", 2.5f));
  gulls->addComponent<DelaySound>()->delay = 3.0f;
}

void lantern(World& w, Node* content) {
  Node* centre = at(w, "VortexCentre", content, Vec3(0, kEyeY, 4.0f));
  Node* breeze = at(w, "Breeze", content, Vec3(-3.0f, kEyeY, 4.0f));
  // Turns the node's z axis onto x, so from x -3 it points across the swarm; DirectionalMaxDist 6
  // then reaches to x 3.
  breeze->setLocalEulerAngles(Vec3(0, 90, 0));

  for (int i = 0; i < 4; ++i) {
    // Quarter turns from a start of 0.4 radians set the lanterns on a circle of radius 2 around
    // VortexCentre. Their colliders reach in to 1.75, just outside the vortex's target radius of
    // 1.6, and odd ones hang 0.2 higher.
    const float a = 1.5708f * static_cast<float>(i) + 0.4f;
    Node* l = quad(w, "Lantern" + std::to_string(i + 1), content,
                   Vec3(2.0f * std::cos(a), kEyeY + 0.2f * static_cast<float>(i % 2), 4.0f + 2.0f * std::sin(a)), 0.3f,
                   "Luxmere/Painting Glow");
    l->setLayer(kSwarmLayer);
    l->addComponent<engine::SphereCollider>()->radius = 0.25f;
  }
  // The top of this box is at y 0.885, and the lowest firefly starts at 1.285, so none begins
  // inside the pier.
  Node* pier = at(w, "Pier", content, Vec3(0, kEyeY - 0.9f, 4.0f));
  pier->setLayer(kSwarmLayer);
  pier->addComponent<engine::BoxCollider>()->size = Vec3(6.0f, 0.2f, 6.0f);

  Node* swarm = at(w, "Fireflies", content, Vec3::zero());
  // One mesh for the whole swarm; the shader places piece k from texels 2k and 2k + 1.
  auto pieces = std::make_shared<engine::Mesh>();
  auto piece = engine::primitives::quad(0.03f, 0.03f);
  for (int i = 0; i < 8; ++i) engine::primitives::append(*pieces, *piece, Vec3(0.001f * i, 0, 0));
  pieces->name = "Firefly pieces";
  swarm->addComponent<engine::MeshFilter>()->mesh = pieces;
  swarm->addComponent<engine::MeshRenderer>()->setSharedMaterial(material("Luxmere/Mesh Particles", "Fireflies"));
  swarm->addComponent<ParticleBaseMesh>()->count = kSwarmParticles;
  auto* ps = swarm->addComponent<MeshParticleSystem>();
  ps->FollowNodes = false;
  auto& g = ps->SimulationParams;
  g.TimeScale = 1.0f;
  g.RandomFlux = 0.6f;
  g.Drag = 0.8f;
  g.DragRotational = 0.3f;
  g.VortexEnabled = true;
  g.VortexCenter = centre;
  g.VortexTargetRadius = 1.6f;
  g.VortexAttract = 1.5f;
  g.VortexAmount = 0.8f;
  g.ParticleColRadius = 0.06f;
  g.ParticleColAdjustVel = 0.5f;
  // A bit mask, not a layer number: layer 12 becomes 4096. A new obstacle needs both a collider
  // and setLayer(kSwarmLayer) to be included in it.
  g.Collision = 1 << kSwarmLayer;
  g.CollisionRadius = 0.05f;
  g.CollisionAdjustVel = 4.0f;
  g.DirectionalEnabled = true;
  g.Directional = breeze;
  g.DirectionalMaxDist = 6.0f;
  for (int i = 0; i < kSwarmParticles; ++i) {
    const float a = 6.2831853f * static_cast<float>(i) / static_cast<float>(kSwarmParticles);
    // Multiplying by a large prime and taking the remainder scatters neighbours without a random
    // generator, so each run starts with the same swarm. For i = 1 the remainders are 62 and 65,
    // giving r about 1.58 and y about 1.87. With a 32-bit int, i * 104729 overflows from i =
    // 20,506 on, which limits how far kSwarmParticles can grow.
    const float r = 1.2f + 0.6f * static_cast<float>((i * 7919) % 97) / 97.0f;
    const float y = kEyeY - 0.4f + 0.8f * static_cast<float>((i * 104729) % 89) / 89.0f;
    Node* p = at(w, "p", swarm, Vec3(r * std::cos(a), y, 4.0f + r * std::sin(a)));
    p->addComponent<MeshParticlePoint>()->Scale = 0.8f + 0.4f * static_cast<float>(i % 5) / 4.0f;
  }

  // Gusts: the ambience's gust section pushes the swarm along the breeze.
  Node* amb = at(w, "Wind", content, Vec3(0, kEyeY, 4.0f));
  loopingSound(amb, "Lantern wind", 10.0f);
  auto* gust = amb->addComponent<LxActionFromAudioSource>();
  gust->ActionStartTime = 4.0f;
  gust->ActionEndTime = 6.0f;
  Node* pushNode = at(w, "Gust", amb, Vec3::zero());
  auto* push = pushNode->addComponent<LxActionToHardcoded>();
  push->ParticleSystem = ps;
  push->maxDirectional = 3.0f;
  push->InFade = 0.5f;
  push->OutFade = 1.0f;
}

}  // namespace

// The names are compared exactly, including case; a slot that matches none gets no effects and no
// error.
void addPaintingEffects(World& w, Node* content, std::string_view slot) {
  if (slot == "Kelvane") kelvane(w, content);
  else if (slot == "Orchard") orchard(w, content);
  else if (slot == "Harbour") harbour(w, content);
  else if (slot == "Lantern") lantern(w, content);
}

void addGalleryEffects(World& w, Node* parent) {
  // The template of the timer cursor stays inactive; the menu makes its own instance.
  Node* timer = quad(w, "CursorTimer", parent, Vec3::zero(), 0.1f, "Luxmere/Cursor Timer");
  timer->setActive(false);
  Node* menuNode = at(w, "PlatformMenu", parent, Vec3::zero());
  // The node stays inactive while the menu component is added and given its cursorTimer, and is
  // activated last, so the menu does not go live with that field unset.
  menuNode->setActive(false);
  auto* menu = menuNode->addComponent<PlatformMenuKelvane>();
  menu->cursorTimer = timer;
  menuNode->setActive(true);
}

void registerEffectsContent() {
  engine::LayerMask::define(kSwarmLayer, "Swarm");
  // A root that was set earlier is kept, so a program can choose its own resource folder by
  // setting it before this call.
  if (scenefx::TextureResources::root().empty()) scenefx::TextureResources::setRoot(LUXMERE_RESOURCE_ROOT);
}

}  // namespace demo
