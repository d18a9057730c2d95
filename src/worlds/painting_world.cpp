#include "worlds/painting_world.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "platform/asset_registry.h"
#include "platform/background_work.h"
#include "platform/gltf_mesh.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/mesh_primitives.h"
#include "platform/renderer.h"
#include "platform/scene_file.h"
#include "worlds/painting_palette.h"
#include "worlds/world_meshes.h"

using engine::Color;
using engine::Material;
using engine::Mesh;
using engine::Node;
using engine::Texture;
using engine::Vec3;
using engine::World;

namespace worlds {
namespace {

// Far enough that the head's movement shows no parallax on it, near enough for the depth range.
constexpr float kSkyDistance = 400.0f;
constexpr float kGroundRadius = 380.0f;
constexpr float kGroundTile = 9.0f;
// The ground lies this much below the visitor's feet: the gallery's floor hides it while the room is
// shown.
constexpr float kGroundDrop = 0.03f;

std::shared_ptr<Material> material(const char* shader, const std::string& name) {
  auto m = std::make_shared<Material>(engine::Shader::find(shader));
  m->name = name;
  return m;
}

Node* meshNode(World& w, Node* parent, const std::string& name, std::shared_ptr<Mesh> mesh,
               std::shared_ptr<Material> m) {
  Node* n = w.createNode(name, parent);
  n->addComponent<engine::MeshFilter>()->mesh = std::move(mesh);
  n->addComponent<engine::MeshRenderer>()->setSharedMaterial(std::move(m));
  return n;
}

// A quad whose vertices are moved by `offset`, so the node's origin can stay where the world's is.
std::shared_ptr<Mesh> quadAt(float w, float h, Vec3 offset) {
  auto m = std::make_shared<Mesh>();
  engine::primitives::append(*m, *engine::primitives::quad(w, h), offset);
  m->name = "layer";
  return m;
}

template <class T>
std::shared_ptr<T> shared(World& w, engine::SceneAssets* held, const std::string& key,
                          const std::function<std::shared_ptr<T>()>& make) {
  auto a = w.service<engine::AssetRegistry>().get<T>(key, make);
  if (a && held) held->held.push_back(a);
  return a;
}

// A world's node with its mesh and its decoded texture, in the world's own space.
struct ModelPart {
  engine::GltfNode node;
  std::shared_ptr<Texture> texture;
};
using Model = std::vector<ModelPart>;

std::shared_ptr<Model> loadModel(const engine::ContentFile& file, std::string& error) {
  const engine::ContentFolder folder(file.folder);
  auto nodes = engine::loadGltfNodes(folder, file.path, &error);
  if (!nodes) return nullptr;
  if (nodes->empty()) {
    error = "no node with a mesh";
    return nullptr;
  }
  auto parts = std::make_shared<Model>();
  for (auto& n : *nodes) {
    ModelPart part{std::move(n), nullptr};
    if (!part.node.image.empty()) {
      auto tex = std::make_shared<Texture>();
      tex->name = file.path + "/" + part.node.name;
      if (!tex->loadImage(part.node.image, &error, engine::SceneFile::imageLimits())) {
        error = "node '" + part.node.name + "': " + error;
        return nullptr;
      }
      tex->wrapMode = engine::WrapMode::Clamp;
      tex->apply();
      part.texture = std::move(tex);
      part.node.image.clear();
      part.node.image.shrink_to_fit();
    }
    parts->push_back(std::move(part));
  }
  return parts;
}

}  // namespace

std::string checkModel(const engine::ContentFile& file) {
  std::string error;
  return loadModel(file, error) ? std::string() : error;
}

namespace {

void buildModel(World& w, Node* root, const Model& parts, Vec3 eye, engine::Vec4 haze) {
  Node* model = w.createNode("World", root);
  model->setLocalPosition(eye);
  for (const auto& part : parts) {
    Node* n = w.createNode(part.node.name, model);
    n->setLocalPosition(part.node.position);
    n->setLocalRotation(part.node.rotation);
    n->setLocalScale(part.node.scale);
    auto m = material("Luxmere/World Mesh", part.node.name);
    if (part.texture) m->setMainTexture(part.texture);
    m->setColor(part.node.color);
    m->setFloat("_Cutoff", part.node.alphaMask ? part.node.alphaCutoff : 0.02f);
    m->setVector("_HazeColor", haze);
    if (part.node.mesh && !part.node.mesh->blendShapes.empty()) {
      // Blend shapes are weighted per renderer (LxActionToBlendshape drives them by name).
      auto* r = n->addComponent<engine::SkinnedMeshRenderer>();
      r->sharedMesh = part.node.mesh;
      r->setSharedMaterial(m);
    } else {
      n->addComponent<engine::MeshFilter>()->mesh = part.node.mesh;
      n->addComponent<engine::MeshRenderer>()->setSharedMaterial(m);
    }
  }
}

void buildLayers(World& w, Node* root, const std::vector<std::shared_ptr<Texture>>& layers, float aspect,
                 const WorldDescription& d, engine::Vec4 haze) {
  const Vec3 eye = d.eye;
  // Every layer subtends the same angle from the viewing position (a little more than the view's
  // height).
  const float spanPerMetre = 1.155f * 1.2f;
  const std::size_t n = layers.size();
  for (std::size_t k = 0; k < n; ++k) {
    // Back to front: the first layer furthest away.
    const float depth = 3.5f * std::pow(2.6f, static_cast<float>(n - 1 - k));
    const float height = depth * spanPerMetre;
    // The furthest layer (the sky) is wider than the view, and fades into the sky dome at its sides
    // like the others do.
    const float width = k == 0 && n > 1 ? std::max(height * aspect, depth * 2.05f * 1.4f) : height * aspect;
    auto m = material("Luxmere/Painting World", "Layer" + std::to_string(k));
    layers[k]->wrapMode = engine::WrapMode::Clamp;
    m->setMainTexture(layers[k]);
    m->setColor(Color(1, 1, 1, 1));
    m->setFloat("_EdgeFade", k == 0 ? 0.3f : 0.12f);
    // The sky layer melts into the dome above it too.
    if (k == 0 && n > 1) m->setFloat("_TopFade", 0.35f);
    // Where the board meets the ground, as a fraction of its height from its bottom edge.
    m->setFloat("_GroundV", (height * 0.5f - d.eyeHeight - kGroundDrop) / height);
    m->setVector("_HazeColor", haze);
    // Further layers first when blending, and all before the world's other blended parts (which
    // stand nearer): the boards share one origin, so their distance cannot order them.
    m->setRenderQueue(2600 + static_cast<int>(k));
    meshNode(w, root, "Layer" + std::to_string(k), quadAt(width, height, eye + Vec3(0, 0, depth)), m);
  }
}

}  // namespace

namespace {

// What a world takes from its painting, each made once per world's asset registry and found there
// again by a key naming what it is made from. The makers need nothing but the description (any
// thread may run them); the keys and the registry belong to the world's thread.
enum Part { kHaze, kSky, kSkyMesh, kGround, kGroundMesh, kModel };

const Texture* skySource(const WorldDescription& d) {
  // The sky layer, when the painting has one, holds the sky without what stands before it.
  return d.layers[0] && d.layers[1] ? d.layers[0].get() : d.painting.get();
}

PaletteOptions paletteOf(const WorldDescription& d) {
  PaletteOptions palette;
  palette.horizon = d.horizon;
  return palette;
}

std::string partKey(const WorldDescription& d, int part) {
  const bool painted = d.painting != nullptr;
  switch (part) {
    case kHaze: return painted ? "worlds:haze:" + skySource(d)->name + "#" + std::to_string(d.horizon) : "";
    case kSky: return painted && d.sky ? "worlds:sky:" + skySource(d)->name + "#" + std::to_string(d.horizon) : "";
    case kSkyMesh: return painted && d.sky ? "worlds:sky dome" : "";
    case kGround:
      return painted && d.ground ? "worlds:ground:" + d.painting->name + "#" + std::to_string(d.horizon) : "";
    case kGroundMesh: return painted && d.ground ? "worlds:ground" : "";
    case kModel: return d.model.empty() ? "" : "worlds:model:" + d.model.folder + "/" + d.model.path;
    default: return "";
  }
}

// A part's asset made from the description alone; nullptr when it cannot be made (`error` says why
// for the model).
std::shared_ptr<void> makePart(const WorldDescription& d, int part, std::string& error) {
  switch (part) {
    case kHaze: {
      const Color h = horizonColor(*skySource(d), paletteOf(d));
      return std::make_shared<engine::Vec4>(h.r, h.g, h.b, 0.35f);
    }
    case kSky: return skyTexture(*skySource(d), paletteOf(d));
    case kSkyMesh: return skyDomeMesh(kSkyDistance, 64);
    case kGround: return groundTexture(*d.painting, paletteOf(d));
    case kGroundMesh: return groundDiscMesh(kGroundRadius, -d.eyeHeight - kGroundDrop, kGroundTile);
    case kModel: return loadModel(d.model, error);
    default: return nullptr;
  }
}

template <class T>
std::shared_ptr<T> partAsset(World& w, engine::SceneAssets* held, const WorldDescription& d, int part,
                             std::string* error = nullptr) {
  return shared<T>(w, held, partKey(d, part), [&] {
    std::string why;
    auto made = std::static_pointer_cast<T>(makePart(d, part, why));
    if (error) *error = why;
    return made;
  });
}

}  // namespace

Node* buildPaintingWorld(World& w, Node* parent, const WorldDescription& d) {
  Node* root = w.createNode("PaintingWorld", parent);
  auto* held = root->addComponent<engine::SceneAssets>();
  // Far parts haze into the painting's own horizon.
  const engine::Vec4 haze =
      d.painting ? *partAsset<engine::Vec4>(w, held, d, kHaze) : engine::Vec4(0.75f, 0.80f, 0.90f, 0.2f);
  if (d.sky && d.painting) {
    auto m = material("Luxmere/Sky", "Sky");
    m->setMainTexture(partAsset<Texture>(w, held, d, kSky));
    // Behind everything else: drawn first, writing no depth.
    m->setRenderQueue(1000);
    Node* sky = meshNode(w, root, "Sky", partAsset<Mesh>(w, held, d, kSkyMesh), m);
    sky->setLocalPosition(d.eye);
  }
  if (d.ground && d.painting) {
    auto m = material("Luxmere/World Mesh", "Ground");
    m->setMainTexture(partAsset<Texture>(w, held, d, kGround));
    m->setVector("_HazeColor", haze);
    Node* ground = meshNode(w, root, "Ground", partAsset<Mesh>(w, held, d, kGroundMesh), m);
    ground->setLocalPosition(d.eye);
  }
  std::shared_ptr<Model> model;
  if (!d.model.empty()) {
    std::string error;
    model = partAsset<Model>(w, held, d, kModel, &error);
    if (!model)
      engine::Log::problem((std::filesystem::path(d.model.folder) / d.model.path).string(),
                           error + "; showing the layers instead");
  }
  if (model) buildModel(w, root, *model, d.eye, haze);
  if (d.showLayers || (!d.model.empty() && !model)) {
    std::vector<std::shared_ptr<Texture>> layers;
    for (const auto& l : d.layers)
      if (l) layers.push_back(l);
    if (layers.empty() && d.painting) layers.push_back(d.painting);
    const float aspect = d.painting && d.painting->height() > 0
                             ? static_cast<float>(d.painting->width()) / static_cast<float>(d.painting->height())
                             : 1.0f;
    buildLayers(w, root, layers, aspect, d, haze);
  }
  return root;
}

std::string worldPartKey(const WorldDescription& d, int part) { return partKey(d, part); }

std::shared_ptr<void> makeWorldPart(const WorldDescription& d, int part) {
  std::string error;  // a model that cannot be loaded is reported when the world is built
  return makePart(d, part, error);
}

Node* buildDefaultWorld(World& w, Node* parent, std::shared_ptr<Texture> image) {
  if (!image) return nullptr;
  WorldDescription d;
  d.painting = std::move(image);
  return buildPaintingWorld(w, parent, d);
}

bool PaintingWorld::prepare(int part) {
  if (built_ || part < 0 || part >= kWorldParts) return true;
  Ahead& a = ahead_[static_cast<std::size_t>(part)];
  if (a.finished) return true;
  if (!a.job) {
    a.key = worldPartKey(description, part);
    if (a.key.empty()) {
      a.finished = true;
      return true;
    }
    if (auto live = world().service<engine::AssetRegistry>().find(a.key)) {
      prepared_.push_back(std::move(live));
      a.finished = true;
      return true;
    }
    // The work holds its own copy of the description (and so the images it reads).
    a.job = engine::BackgroundWork::submit([d = description, part] { return makeWorldPart(d, part); });
  }
  if (!engine::BackgroundWork::done(a.job)) return false;
  takeAhead(a);
  return true;
}

void PaintingWorld::takeAhead(Ahead& a) {
  std::shared_ptr<void> made = engine::BackgroundWork::wait(a.job);
  a.job.reset();
  a.finished = true;
  // What the registry holds already (another world made it meanwhile) wins.
  if (made)
    prepared_.push_back(
        world().service<engine::AssetRegistry>().get<void>(a.key, [&]() -> std::shared_ptr<void> { return made; }));
}

void PaintingWorld::build() {
  if (built_) return;
  // Work still under way is waited for, so that nothing is made twice and no worker reads the
  // images while the world is built from them.
  for (Ahead& a : ahead_)
    if (a.job) takeAhead(a);
  built_ = buildPaintingWorld(world(), &node(), description);
  // The built world holds what it uses now.
  prepared_.clear();
}

void PaintingWorld::rebuild(WorldDescription d) {
  if (built_) {
    // Hidden at once; it goes with the frame's destroy queue.
    built_->setActive(false);
    world().destroy(built_);
  }
  built_ = nullptr;
  description = std::move(d);
  built_ = buildPaintingWorld(world(), &node(), description);
}

}  // namespace worlds
