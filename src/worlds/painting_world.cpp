#include "worlds/painting_world.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include "platform/asset_registry.h"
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
// again by a key naming what it is made from.
const Texture* skySource(const WorldDescription& d) {
  // The sky layer, when the painting has one, holds the sky without what stands before it.
  return d.layers[0] && d.layers[1] ? d.layers[0].get() : d.painting.get();
}

PaletteOptions paletteOf(const WorldDescription& d) {
  PaletteOptions palette;
  palette.horizon = d.horizon;
  return palette;
}

std::shared_ptr<engine::Vec4> hazeAsset(World& w, engine::SceneAssets* held, const WorldDescription& d) {
  // Far parts haze into the painting's own horizon.
  if (!d.painting) return std::make_shared<engine::Vec4>(0.75f, 0.80f, 0.90f, 0.2f);
  const Texture& source = *skySource(d);
  return shared<engine::Vec4>(w, held, "worlds:haze:" + source.name + "#" + std::to_string(d.horizon), [&] {
    const Color h = horizonColor(source, paletteOf(d));
    return std::make_shared<engine::Vec4>(h.r, h.g, h.b, 0.35f);
  });
}

std::shared_ptr<Texture> skyAsset(World& w, engine::SceneAssets* held, const WorldDescription& d) {
  const Texture& source = *skySource(d);
  return shared<Texture>(w, held, "worlds:sky:" + source.name + "#" + std::to_string(d.horizon),
                         [&] { return skyTexture(source, paletteOf(d)); });
}

std::shared_ptr<Mesh> skyMesh(World& w, engine::SceneAssets* held) {
  return shared<Mesh>(w, held, "worlds:sky dome", [] { return skyDomeMesh(kSkyDistance, 64); });
}

std::shared_ptr<Texture> groundAsset(World& w, engine::SceneAssets* held, const WorldDescription& d) {
  return shared<Texture>(w, held, "worlds:ground:" + d.painting->name + "#" + std::to_string(d.horizon),
                         [&] { return groundTexture(*d.painting, paletteOf(d)); });
}

std::shared_ptr<Mesh> groundMesh(World& w, engine::SceneAssets* held, const WorldDescription& d) {
  return shared<Mesh>(w, held, "worlds:ground",
                      [&] { return groundDiscMesh(kGroundRadius, -d.eyeHeight - kGroundDrop, kGroundTile); });
}

std::shared_ptr<Model> modelAsset(World& w, engine::SceneAssets* held, const WorldDescription& d, std::string& error) {
  return shared<Model>(w, held, "worlds:model:" + d.model.folder + "/" + d.model.path,
                       [&] { return loadModel(d.model, error); });
}

}  // namespace

Node* buildPaintingWorld(World& w, Node* parent, const WorldDescription& d) {
  Node* root = w.createNode("PaintingWorld", parent);
  auto* held = root->addComponent<engine::SceneAssets>();
  const engine::Vec4 haze = *hazeAsset(w, held, d);
  if (d.sky && d.painting) {
    auto m = material("Luxmere/Sky", "Sky");
    m->setMainTexture(skyAsset(w, held, d));
    // Behind everything else: drawn first, writing no depth.
    m->setRenderQueue(1000);
    Node* sky = meshNode(w, root, "Sky", skyMesh(w, held), m);
    sky->setLocalPosition(d.eye);
  }
  if (d.ground && d.painting) {
    auto m = material("Luxmere/World Mesh", "Ground");
    m->setMainTexture(groundAsset(w, held, d));
    m->setVector("_HazeColor", haze);
    Node* ground = meshNode(w, root, "Ground", groundMesh(w, held, d), m);
    ground->setLocalPosition(d.eye);
  }
  std::shared_ptr<Model> model;
  if (!d.model.empty()) {
    std::string error;
    model = modelAsset(w, held, d, error);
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

std::shared_ptr<void> prepareWorldPart(World& w, const WorldDescription& d, int part) {
  switch (part) {
    case 0: return hazeAsset(w, nullptr, d);
    case 1: return d.sky && d.painting ? skyAsset(w, nullptr, d) : nullptr;
    case 2: return d.sky && d.painting ? skyMesh(w, nullptr) : nullptr;
    case 3: return d.ground && d.painting ? groundAsset(w, nullptr, d) : nullptr;
    case 4: return d.ground && d.painting ? groundMesh(w, nullptr, d) : nullptr;
    case 5: {
      // A model that cannot be loaded is reported when the world is built.
      std::string error;
      return d.model.empty() ? nullptr : modelAsset(w, nullptr, d, error);
    }
    default: return nullptr;
  }
}

Node* buildDefaultWorld(World& w, Node* parent, std::shared_ptr<Texture> image) {
  if (!image) return nullptr;
  WorldDescription d;
  d.painting = std::move(image);
  return buildPaintingWorld(w, parent, d);
}

void PaintingWorld::prepare(int part) {
  if (built_) return;
  if (auto made = prepareWorldPart(world(), description, part)) prepared_.push_back(std::move(made));
}

void PaintingWorld::build() {
  if (built_) return;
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
