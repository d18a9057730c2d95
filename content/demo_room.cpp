#include "content/demo_room.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "gallery/gen_geometry.h"
#include "platform/camera.h"
#include "platform/content_folder.h"
#include "platform/files.h"
#include "platform/gltf_mesh.h"
#include "platform/image_file.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/mesh_primitives.h"
#include "platform/renderer.h"
#include "platform/scene_file.h"
#include "platform/text_mesh.h"

using engine::Color;
using engine::Material;
using engine::Mesh;
using engine::Node;
using engine::Texture;
using engine::Vec3;
using engine::World;
namespace prim = engine::primitives;

namespace demo {
namespace {

// The room, in world metres: the paintings hang on the wall at z 5.05, 1.685 m up; the visitor
// stands at z 2.9.
constexpr float kEyeY = 1.685f;
constexpr float kViewZ = 2.9f;

std::shared_ptr<Material> material(const char* shader, const char* name) {
  auto m = std::make_shared<Material>(engine::Shader::find(shader));
  m->name = name;
  return m;
}

// The mesh on `n` (a MeshFilter is added when missing).
void setMesh(Node* n, std::shared_ptr<Mesh> mesh) {
  auto* f = n->getComponent<engine::MeshFilter>();
  if (!f) f = n->addComponent<engine::MeshFilter>();
  f->mesh = std::move(mesh);
}

engine::MeshRenderer* rendererOf(Node* n) {
  auto* r = n->getComponent<engine::MeshRenderer>();
  return r ? r : n->addComponent<engine::MeshRenderer>();
}

Node* child(Node* n, std::string_view name) {
  if (!n) return nullptr;
  for (std::size_t i = 0; i < n->childCount(); ++i)
    if (n->child(i)->name() == name) return n->child(i);
  return nullptr;
}

// A quad whose vertices are moved by `offset` (so the node's origin can stay where the scene wants it).
std::shared_ptr<Mesh> quadAt(float w, float h, Vec3 offset) {
  auto m = std::make_shared<Mesh>();
  prim::append(*m, *prim::quad(w, h), offset);
  m->name = "quad";
  return m;
}

// A quad facing up (+y), centred on `centre`.
std::shared_ptr<Mesh> horizontal(float w, float d, Vec3 centre) {
  auto m = prim::plane(w, d, 1, 1, 1.0f);
  for (auto& v : m->vertices) v += centre;
  m->recalculateBounds();
  return m;
}

// A tube along +z from 0 to `length`, its opening a unit square (the shader scales it to the
// portal's rect), faces pointing inwards; u runs around, v along.
std::shared_ptr<Mesh> tunnelMesh(float length) {
  auto m = std::make_shared<Mesh>();
  const int around = 32, along = 12;
  for (int j = 0; j <= along; ++j)
    for (int i = 0; i <= around; ++i) {
      const float a = 6.2831853f * i / around;
      // A rounded square: a superellipse through the unit square's edges.
      const float c = std::cos(a), s = std::sin(a);
      const float x = 0.5f * std::copysign(std::pow(std::fabs(c), 0.35f), c);
      const float y = 0.5f * std::copysign(std::pow(std::fabs(s), 0.35f), s);
      const float t = static_cast<float>(j) / along;
      const float shrink = 1.0f - 0.35f * t;
      m->vertices.push_back(Vec3(x * shrink, y * shrink, t * length));
      m->normals.push_back(Vec3(-c, -s, 0));
      m->uvs[0].push_back(engine::Vec4(static_cast<float>(i) / around, t, 0, 0));
    }
  for (int j = 0; j < along; ++j)
    for (int i = 0; i < around; ++i) {
      const int a = j * (around + 1) + i, b = a + 1, c = a + around + 1, d = c + 1;
      for (int k : {a, b, c, b, d, c}) m->triangles.push_back(k);
    }
  m->name = "tunnel";
  m->recalculateBounds();
  return m;
}

// The painting's average colour along its bottom rows, as a tiny texture for the world's ground.
std::shared_ptr<Texture> groundTexture(const std::shared_ptr<Texture>& painting) {
  Color sum(0, 0, 0, 0);
  int n = 0;
  if (painting)
    for (int y = 0; y < std::max(1, painting->height() / 12); ++y)
      for (int x = 0; x < painting->width(); x += 4) {
        const Color c = painting->getPixel(x, y);
        sum = Color(sum.r + c.r, sum.g + c.g, sum.b + c.b, 1);
        ++n;
      }
  const Color avg = n ? Color(sum.r / n, sum.g / n, sum.b / n, 1) : Color(0.2f, 0.25f, 0.2f, 1);
  auto t = std::make_shared<Texture>(2, 2, "ground");
  for (int i = 0; i < 4; ++i) t->setPixel(i % 2, i / 2, avg);
  t->apply();
  return t;
}

// A world's node with its mesh and its decoded texture, in the world's own space.
struct WorldPart {
  engine::GltfNode node;
  std::shared_ptr<Texture> texture;
};

// The painting's authored world (paintings/<Name>/world.glb) as parts; nullptr when the painting
// has none, or when it cannot be loaded (with the reason in `error`).
std::shared_ptr<std::vector<WorldPart>> loadPaintingWorld(const std::string& contentFolder, std::string_view name,
                                                          std::string& error) {
  std::shared_ptr<std::vector<WorldPart>> parts;
  const std::string resolved = "paintings/" + std::string(name) + "/world.glb";
  const engine::ContentFolder folder(contentFolder);
  if (folder.valid() && folder.exists(resolved)) {
    auto nodes = engine::loadGltfNodes(folder, resolved, &error);
    if (nodes && nodes->empty()) error = "no node with a mesh";
    if (nodes && !nodes->empty()) {
      parts = std::make_shared<std::vector<WorldPart>>();
      for (auto& n : *nodes) {
        WorldPart part{std::move(n), nullptr};
        if (!part.node.image.empty()) {
          auto tex = std::make_shared<Texture>();
          tex->name = std::string(name) + "/world/" + part.node.name;
          if (!tex->loadImage(part.node.image, &error, engine::SceneFile::imageLimits())) {
            error = "node '" + part.node.name + "': " + error;
            parts.reset();
            break;
          }
          tex->wrapMode = engine::WrapMode::Clamp;
          tex->apply();
          part.texture = std::move(tex);
          part.node.image.clear();
          part.node.image.shrink_to_fit();
        }
        parts->push_back(std::move(part));
      }
    }
  }
  return parts;
}

// The painting's world, read once per process; a world that cannot be loaded is reported and the
// layers are shown instead.
std::shared_ptr<const std::vector<WorldPart>> paintingWorld(const std::string& contentFolder, std::string_view name) {
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<const std::vector<WorldPart>>, std::less<>> cache;
  std::lock_guard<std::mutex> guard(lock);
  const std::string key = contentFolder + "/paintings/" + std::string(name) + "/world.glb";
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  std::string error;
  auto parts = loadPaintingWorld(contentFolder, name, error);
  if (!parts && !error.empty()) engine::Log::problem(key, error + "; showing the layers instead");
  cache.emplace(key, parts);
  return parts;
}

// An image of the painting's folder, decoded under the scene's limits; nullptr with the reason in
// `error` (empty when the file does not exist).
std::shared_ptr<Texture> loadPaintingImage(const std::string& path, const std::string& name, std::string& error) {
  if (!std::filesystem::exists(path)) return nullptr;
  std::shared_ptr<Texture> tex;
  if (auto bytes = engine::readImageFile(path, &error, engine::SceneFile::imageLimits())) {
    tex = std::make_shared<Texture>();
    tex->name = name;
    if (!tex->loadImage(*bytes, &error, engine::SceneFile::imageLimits())) tex.reset();
  }
  return tex;
}

// The images the painting's world is made from, as the scene decorates it: painting.png and
// layer_0.png, layer_1.png, ... up to the first one missing.
constexpr int kMaxLayers = 8;

// The authored world under `scenery`: one node per part, the world's origin at the visitor's eye.
void buildWorld(World& w, Node* scenery, const std::vector<WorldPart>& parts) {
  Node* root = w.createNode("World", scenery);
  root->setLocalPosition(Vec3(0, kEyeY, kViewZ));
  for (const auto& part : parts) {
    Node* n = w.createNode(part.node.name, root);
    n->setLocalPosition(part.node.position);
    n->setLocalRotation(part.node.rotation);
    n->setLocalScale(part.node.scale);
    setMesh(n, part.node.mesh);
    auto m = material("Luxmere/World Mesh", part.node.name.c_str());
    if (part.texture) m->setMainTexture(part.texture);
    m->setColor(part.node.color);
    m->setFloat("_Cutoff", part.node.alphaMask ? part.node.alphaCutoff : 0.02f);
    rendererOf(n)->setSharedMaterial(m);
  }
}

}  // namespace

std::shared_ptr<Texture> paintingImage(const std::string& contentFolder, std::string_view name, std::string_view file) {
  // Decoded once per process: every gallery run in a test program shares the images.
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<Texture>, std::less<>> cache;
  std::lock_guard<std::mutex> guard(lock);
  const std::string path = contentFolder + "/paintings/" + std::string(name) + "/" + std::string(file);
  const std::string& key = path;
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  std::string error;
  auto tex = loadPaintingImage(path, std::string(name) + "/" + std::string(file), error);
  if (tex) {
    tex->wrapMode = engine::WrapMode::Clamp;
    tex->apply();
  } else if (!error.empty()) {
    engine::Log::problem(path, error);
  }
  cache.emplace(key, tex);
  return tex;
}

void decoratePaintingScene(World& w, Node* sceneRoot, std::string_view paintingName, const std::string& folder) {
  Node* main = child(sceneRoot, "Main");
  if (!main) return;
  if (Node* tunnel = child(main, "Tunnel")) setMesh(tunnel, tunnelMesh(5.0f));

  auto painting = paintingImage(folder, paintingName, "painting.png");
  std::vector<std::shared_ptr<Texture>> layers;
  for (int k = 0; k < kMaxLayers; ++k) {
    auto t = paintingImage(folder, paintingName, "layer_" + std::to_string(k) + ".png");
    if (!t) break;
    layers.push_back(t);
  }
  if (layers.empty() && painting) layers.push_back(painting);
  const float aspect =
      painting && painting->height() > 0 ? static_cast<float>(painting->width()) / painting->height() : 1.0f;
  // Every layer subtends the same angle from the viewing position (a little more than the view's
  // height), so the world seen from there is the painting; the nearer a layer, the more it moves
  // against the others as the head moves.
  const float spanPerMetre = 1.155f * 1.2f;
  Node* content = child(main, "TransitionAdjustmentNode");
  Node* scenery = content ? child(content, "Scenery") : nullptr;
  const auto world = scenery ? paintingWorld(folder, paintingName) : nullptr;
  if (world) {
    // The ground is part of the authored world.
    if (Node* ground = child(scenery, "Ground")) ground->setActive(false);
    buildWorld(w, scenery, *world);
  } else if (scenery) {
    if (Node* ground = child(scenery, "Ground")) {
      auto g = horizontal(60.0f, 60.0f, Vec3(0, -0.02f, kViewZ + 30.0f));
      setMesh(ground, g);
      if (auto m = rendererOf(ground)->sharedMaterial()) m->setMainTexture(groundTexture(painting));
    }
    const std::size_t n = layers.size();
    for (std::size_t k = 0; k < n; ++k) {
      // Back to front: the first layer furthest away.
      const float depth = 3.5f * std::pow(2.6f, static_cast<float>(n - 1 - k));
      const float height = depth * spanPerMetre;
      // The furthest layer (the sky) is stretched sideways to fill any view; the others keep the
      // painting's proportions and fade out at their sides.
      const float width = k == 0 ? std::max(height * aspect, depth * 2.05f * 1.4f) : height * aspect;
      Node* board = w.createNode("Layer" + std::to_string(k), scenery);
      setMesh(board, quadAt(width, height, Vec3(0, kEyeY, kViewZ + depth)));
      auto m = material("Luxmere/Painting World", "Layer");
      m->setMainTexture(layers[k]);
      m->setColor(Color(1, 1, 1, 1));
      m->setFloat("_EdgeFade", k == 0 ? 0.0f : 0.12f);
      // Further layers first when blending.
      m->setRenderQueue(3000 + static_cast<int>(k));
      rendererOf(board)->setSharedMaterial(m);
    }
  }
  // The first "Behind" node holds a backdrop far behind the layers, shown once inside.
  if (Node* behind = child(main, "Behind")) {
    if (!layers.empty()) {
      const float depth = 60.0f;
      const float height = depth * 1.155f * 2.0f;
      const Vec3 at = behind->localPosition();
      setMesh(behind, quadAt(height * std::max(aspect, 1.78f) * 1.2f, height, Vec3(0, kEyeY, kViewZ + depth) - at));
      if (auto m = rendererOf(behind)->sharedMaterial()) {
        m->setMainTexture(layers.front());
        m->setColor(Color(0.9f, 0.9f, 0.95f, 1));
        m->setRenderQueue(2999);
      }
    }
  }
  if (Node* effect = child(main, "CameraBoundEffect")) setMesh(effect, prim::box(Vec3(0.9f, 0.9f, 0.9f)));
}

std::vector<engine::ContentError> paintingAssetProblems(const std::string& contentFolder, std::string_view name) {
  std::vector<engine::ContentError> out;
  auto report = [&](const std::string& file, const std::string& why) {
    out.push_back(engine::ContentError{file, engine::TextPosition{0, 0}, "", engine::Log::printable(why)});
  };
  const std::string dir = "paintings/" + std::string(name) + "/";
  std::string error;
  for (int k = -1; k < kMaxLayers; ++k) {
    const std::string file = dir + (k < 0 ? std::string("painting.png") : "layer_" + std::to_string(k) + ".png");
    error.clear();
    if (!loadPaintingImage(contentFolder + "/" + file, file, error)) {
      if (!error.empty())
        report(file, error + (k < 0 ? "; the world would be made without it"
                                    : "; it and the layers after it would be left out"));
      if (k >= 0) break;
    }
  }
  error.clear();
  if (!loadPaintingWorld(contentFolder, name, error) && !error.empty())
    report(dir + "world.glb", error + "; the layers would be shown instead");
  return out;
}

void decorateScene(World& w, engine::Scene& scene, const std::string& paintingName, const std::string& folder) {
  auto root = [&](std::string_view name) -> Node* {
    for (const auto& r : scene.roots)
      if (r->name() == name) return r.get();
    return nullptr;
  };
  if (Node* fallback = root("Fallback_Main")) decoratePaintingScene(w, fallback, paintingName, folder);
  if (!paintingName.empty())
    if (Node* painting = root(paintingName + "_Main")) decoratePaintingScene(w, painting, paintingName, folder);
}

}  // namespace demo
