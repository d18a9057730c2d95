#include "content/demo_room.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "gallery/gen_geometry.h"
#include "platform/camera.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/mesh_primitives.h"
#include "platform/renderer.h"
#include "platform/text_mesh.h"

#ifndef LUXMERE_CONTENT_DIR
#define LUXMERE_CONTENT_DIR "content"
#endif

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
constexpr float kWallZ = 5.05f;
constexpr float kEyeY = 1.685f;
constexpr float kViewZ = 2.9f;
constexpr float kRoomHalfWidth = 12.0f;
constexpr float kCeilingY = 3.6f;
constexpr float kBackZ = -2.0f;

struct Info {
  const char* name;
  const char* text;
};
constexpr Info kInfo[] = {
    {"Kelvane", "Kelvane\nEvening over the lake"},
    {"Orchard", "Orchard\nA spring afternoon"},
    {"Harbour", "Harbour\nThe last boats come in"},
    {"Lantern", "Lantern Street\nA festival night"},
    {"Nocturne", "Nocturne\nStars over the village"},
    {"Fallback", "A painting\nStep inside"},
};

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

// A quad facing up (+y): the floor and, flipped, the ceiling.
std::shared_ptr<Mesh> horizontal(float w, float d, Vec3 centre, bool facingDown, float uvRepeat) {
  auto m = prim::plane(w, d, 1, 1, uvRepeat);
  for (auto& v : m->vertices) v += centre;
  if (facingDown) {
    for (std::size_t t = 0; t + 2 < m->triangles.size(); t += 3) std::swap(m->triangles[t + 1], m->triangles[t + 2]);
    for (auto& n : m->normals) n = -n;
  }
  m->recalculateBounds();
  return m;
}

std::shared_ptr<Texture> makeTexture(int w, int h, std::string name, Color (*fn)(float u, float v)) {
  auto t = std::make_shared<Texture>(w, h, std::move(name));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) t->setPixel(x, y, fn((x + 0.5f) / w, (y + 0.5f) / h));
  t->apply();
  return t;
}

float hash(int x, int y) {
  unsigned h = static_cast<unsigned>(x) * 374761393u + static_cast<unsigned>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<float>((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
}

// Shared procedural textures, made once per process.
struct RoomTextures {
  std::shared_ptr<Texture> planks, glow, ring;
};

const RoomTextures& roomTextures() {
  static const RoomTextures t = [] {
    RoomTextures r;
    r.planks = makeTexture(256, 256, "planks", [](float u, float v) {
      const int plank = static_cast<int>(u * 8.0f);
      const float shade = 0.85f + 0.3f * hash(plank, static_cast<int>(v * 3.0f + hash(plank, 7) * 3.0f));
      const float grain = 0.06f * std::sin(v * 90.0f + hash(plank, 3) * 20.0f + std::sin(u * 50.0f) * 2.0f);
      const float seam = std::fmod(u * 8.0f, 1.0f) < 0.03f ? 0.55f : 1.0f;
      const float k = (shade + grain) * seam;
      return Color(0.62f * k, 0.45f * k, 0.30f * k, 1.0f);
    });
    r.glow = makeTexture(64, 64, "glow", [](float u, float v) {
      const float dx = std::fabs(u - 0.5f) * 2.0f, dy = std::fabs(v - 0.5f) * 2.0f;
      const float d = std::max(dx, dy);
      const float a = std::clamp((1.0f - d) * 3.0f, 0.0f, 1.0f);
      return Color(1.0f, 0.86f, 0.55f, a * a);
    });
    r.ring = makeTexture(64, 64, "ring", [](float u, float v) {
      const float d = std::hypot(u - 0.5f, v - 0.5f) * 2.0f;
      const float a = std::clamp(1.0f - std::fabs(d - 0.75f) * 8.0f, 0.0f, 1.0f);
      const float angle = std::atan2(v - 0.5f, u - 0.5f);
      return Color(0.9f, 0.95f, 1.0f, a * (0.35f + 0.65f * (angle + 3.14159f) / 6.28318f));
    });
    return r;
  }();
  return t;
}

void addText(Node* n, const char* text, float size, Color color, engine::TextAnchor anchor = engine::TextAnchor::MiddleCenter) {
  auto* t = n->getComponent<engine::TextMesh>();
  if (!t) t = n->addComponent<engine::TextMesh>();
  t->text = text;
  t->characterSize = size;
  t->color = color;
  t->anchor = anchor;
  t->alignment = engine::TextAlignment::Center;
}

void decorateRoom(World& w, Node* room) {
  if (!room) return;
  const float wallH = kCeilingY;
  if (Node* wall = child(room, "MainWall")) {
    // The wall's origin is the centred painting's centre, where the portal opens ("_PosAndSize").
    setMesh(wall, quadAt(2 * kRoomHalfWidth, wallH, Vec3(0, wallH * 0.5f - kEyeY, 0)));
    auto m = rendererOf(wall)->sharedMaterial();
    if (m) m->setColor(Color(0.80f, 0.78f, 0.74f, 1));
  }
  if (Node* floor = child(room, "Floor")) {
    setMesh(floor, horizontal(2 * kRoomHalfWidth, kWallZ - kBackZ, Vec3(0, 0, (kWallZ + kBackZ) * 0.5f), false, 6.0f));
    auto m = rendererOf(floor)->sharedMaterial();
    if (m) {
      m->setMainTexture(roomTextures().planks);
      m->setColor(Color(1, 1, 1, 1));
    }
  }
  auto wallMat = material("Luxmere/Gallery Wall", "RoomWalls");
  wallMat->setColor(Color(0.74f, 0.72f, 0.69f, 1));
  // The other walls and the ceiling are thin slabs: a box's faces point outwards, so the face
  // towards the room is the one drawn.
  const float depth = kWallZ - kBackZ, midZ = (kWallZ + kBackZ) * 0.5f;
  auto shell = std::make_shared<Mesh>();
  prim::append(*shell, *prim::box(Vec3(0.1f, wallH, depth)), Vec3(-kRoomHalfWidth - 0.05f, wallH * 0.5f, midZ));
  prim::append(*shell, *prim::box(Vec3(0.1f, wallH, depth)), Vec3(kRoomHalfWidth + 0.05f, wallH * 0.5f, midZ));
  prim::append(*shell, *prim::box(Vec3(2 * kRoomHalfWidth, wallH, 0.1f)), Vec3(0, wallH * 0.5f, kBackZ - 0.05f));
  Node* sides = w.createNode("SideWalls", room);
  setMesh(sides, shell);
  rendererOf(sides)->setSharedMaterial(wallMat);
  Node* ceiling = w.createNode("Ceiling", room);
  setMesh(ceiling, prim::box(Vec3(2 * kRoomHalfWidth, 0.1f, depth)));
  ceiling->setLocalPosition(Vec3(0, kCeilingY + 0.05f, midZ));
  auto ceilingMat = material("Luxmere/Gallery Wall", "Ceiling");
  ceilingMat->setColor(Color(0.95f, 0.95f, 0.93f, 1));
  rendererOf(ceiling)->setSharedMaterial(ceilingMat);
  // A skirting board along the painting wall.
  Node* skirting = w.createNode("Skirting", room);
  setMesh(skirting, prim::box(Vec3(2 * kRoomHalfWidth, 0.12f, 0.03f)));
  skirting->setLocalPosition(Vec3(0, 0.06f, kWallZ - 0.02f));
  auto skirtMat = material("Luxmere/Frame", "Skirting");
  skirtMat->setColor(Color(0.32f, 0.26f, 0.22f, 1));
  rendererOf(skirting)->setSharedMaterial(skirtMat);
  // The ceiling light: a row of glowing panels above the paintings.
  Node* light = w.createNode("CeilingLight", room);
  auto lightMesh = std::make_shared<Mesh>();
  for (int i = -3; i <= 3; ++i) prim::append(*lightMesh, *horizontal(2.2f, 0.5f, Vec3(i * 3.2f, kCeilingY - 0.01f, 3.9f), true, 1.0f));
  setMesh(light, lightMesh);
  auto lightMat = material("Luxmere/Unlit Opacity", "CeilingLight");
  lightMat->setColor(Color(1.0f, 0.97f, 0.88f, 1));
  lightMat->setFloat("_Opacity", 1.0f);
  rendererOf(light)->setSharedMaterial(lightMat);
}

void decorateSlot(Node* slot) {
  Node* painting = child(slot, "Painting");
  Node* frame = child(slot, "Frame");
  if (!painting || !frame) return;
  const auto* pg = painting->getComponent<GenGeometry>();
  const auto* fg = frame->getComponent<GenGeometry>();
  if (!pg || !fg) return;
  const float w = pg->innerWidth, h = fg->innerHeight, border = std::max(fg->outerWidth, 0.02f);
  setMesh(painting, prim::quad(w, h));
  if (auto m = rendererOf(painting)->sharedMaterial()) m->setMainTexture(paintingImage(slot->name(), "painting.png"));
  setMesh(frame, prim::frame(w, h, border, 0.05f));
  if (auto m = rendererOf(frame)->sharedMaterial()) m->setColor(Color(0.70f, 0.52f, 0.24f, 1));
  if (Node* lit = child(slot, "LitFrame")) {
    setMesh(lit, quadAt(w + 2 * border + 0.3f, h + 2 * border + 0.3f, Vec3(0, 0, 0.03f)));
    if (auto m = rendererOf(lit)->sharedMaterial()) {
      m->setMainTexture(roomTextures().glow);
      m->setColor(Color(1.0f, 0.72f, 0.25f, 1));
    }
  }
  if (Node* loading = child(slot, "Loading")) {
    setMesh(loading, quadAt(w, h, Vec3(0, 0, 0.04f)));
    if (auto m = rendererOf(loading)->sharedMaterial()) m->setColor(Color(0.08f, 0.08f, 0.1f, 0.7f));
    addText(loading, "loading", 0.9f, Color(0.9f, 0.9f, 0.9f, 1));
  }
}

void decoratePanels(Node* infoRoot) {
  if (!infoRoot) return;
  for (std::size_t i = 0; i < infoRoot->childCount(); ++i) {
    Node* panel = infoRoot->child(i);
    const std::string& n = panel->name();
    const std::string slot = n.ends_with("_Info") ? n.substr(0, n.size() - 5) : n;
    const char* text = kInfo[std::size(kInfo) - 1].text;
    for (const Info& info : kInfo)
      if (slot == info.name) text = info.text;
    // The panel sits on the floor below the paintings, tilted towards the visitor.
    setMesh(panel, prim::quad(0.9f, 0.32f));
    if (auto m = rendererOf(panel)->sharedMaterial()) m->setColor(Color(0.07f, 0.07f, 0.09f, 0.82f));
    addText(panel, text, 1.0f, Color(0.95f, 0.93f, 0.88f, 1));
  }
}

void decorateOverlay(Node* rig) {
  Node* camNode = child(rig, "Camera");
  if (!camNode) return;
  if (auto* cam = camNode->getComponent<engine::Camera>()) cam->backgroundColor = Color(0.05f, 0.05f, 0.07f, 1);
  Node* overlay = child(camNode, "Overlay");
  if (!overlay) return;
  if (Node* darken = child(overlay, "WelcomeDarken")) {
    setMesh(darken, quadAt(4.0f, 3.0f, Vec3(0, 0, 0.06f)));
    if (auto m = rendererOf(darken)->sharedMaterial()) m->setColor(Color(0.02f, 0.02f, 0.04f, 1));
  }
  if (Node* welcome = child(overlay, "Welcome")) {
    setMesh(welcome, quadAt(0.5f, 0.16f, Vec3(0, 0.05f, 0.02f)));
    if (auto m = rendererOf(welcome)->sharedMaterial()) m->setColor(Color(0.0f, 0.0f, 0.0f, 0.0f));
    addText(welcome, "Luxmere\nWelcome to the gallery", 0.45f, Color(0.96f, 0.92f, 0.82f, 1));
  }
  if (Node* spinner = child(overlay, "WelcomeSpinner")) {
    setMesh(spinner, quadAt(0.06f, 0.06f, Vec3(0, -0.09f, 0.01f)));
    if (auto m = rendererOf(spinner)->sharedMaterial()) {
      m->setMainTexture(roomTextures().ring);
      m->setColor(Color(1, 1, 1, 1));
    }
  }
  if (Node* tap = child(overlay, "TapToEnter")) {
    setMesh(tap, quadAt(0.24f, 0.03f, Vec3(0, 0, 0.001f)));
    if (auto m = rendererOf(tap)->sharedMaterial()) m->setColor(Color(0.05f, 0.05f, 0.07f, 0.6f));
    tap->setLocalPosition(Vec3(0, -0.17f, 0));
    addText(tap, "Press to enter the painting", 0.18f, Color(1, 1, 1, 1));
  }
  if (Node* hint = child(overlay, "InfoHint")) {
    setMesh(hint, quadAt(0.32f, 0.028f, Vec3(0, 0, 0.001f)));
    if (auto m = rendererOf(hint)->sharedMaterial()) m->setColor(Color(0.05f, 0.05f, 0.07f, 0.6f));
    addText(hint, "Look at a painting - left and right move along the row", 0.13f, Color(1, 1, 1, 1));
  }
  if (Node* fatal = child(overlay, "FatalError")) {
    auto* r = rendererOf(fatal);
    auto m = material("Luxmere/Unlit Opacity", "FatalError");
    m->setColor(Color(0.25f, 0.02f, 0.02f, 0.9f));
    m->setFloat("_Opacity", 1.0f);
    r->setSharedMaterial(m);
    setMesh(fatal, quadAt(0.6f, 0.22f, Vec3(0, 0, 0.01f)));
    if (auto* t = fatal->getComponent<engine::TextMesh>()) {
      t->characterSize = 0.35f;
      t->color = Color(1, 0.92f, 0.9f, 1);
    }
  }
}

void decorateController(Node* controller) {
  if (!controller) return;
  // The cursor fades by the alpha of "_Color"; the colour is the content's.
  const Color laser(0.35f, 0.85f, 1.0f, 1.0f);
  if (auto* line = controller->getComponent<engine::LineRenderer>())
    if (auto m = line->sharedMaterial()) m->setColor(laser);
  if (Node* dot = child(controller, "CursorDot")) {
    setMesh(dot, prim::box(Vec3(0.04f, 0.04f, 0.04f)));
    if (auto m = rendererOf(dot)->sharedMaterial()) m->setColor(laser);
  }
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

}  // namespace

std::string contentDir() {
  if (const char* env = std::getenv("LUXMERE_CONTENT_DIR"); env && *env) return env;
  return LUXMERE_CONTENT_DIR;
}

std::shared_ptr<Texture> paintingImage(std::string_view name, std::string_view file) {
  // Decoded once per process: every gallery run in a test program shares the images.
  static std::mutex lock;
  static std::map<std::string, std::shared_ptr<Texture>, std::less<>> cache;
  std::lock_guard<std::mutex> guard(lock);
  const std::string key = std::string(name) + "/" + std::string(file);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  const std::string path = contentDir() + "/demo/paintings/" + key;
  std::shared_ptr<Texture> tex;
  std::string error;
  if (auto bytes = engine::readFile(path, &error)) {
    tex = std::make_shared<Texture>();
    tex->name = key;
    if (!tex->loadImage(*bytes, &error)) tex.reset();
  }
  if (tex) {
    tex->wrapMode = engine::WrapMode::Clamp;
    tex->apply();
  } else if (std::filesystem::exists(path)) {
    engine::Log::warning("demo: cannot read the image '" + path + "': " + error);
  }
  cache.emplace(key, tex);
  return tex;
}

void decorateGalleryScene(World& w, Node* root, Node* rig, Node* controller) {
  if (!root) return;
  decorateRoom(w, child(root, "Gallery"));
  if (Node* items = child(root, "GalleryItems"))
    for (std::size_t i = 0; i < items->childCount(); ++i) decorateSlot(items->child(i));
  decoratePanels(child(root, "InfoRoot"));
  if (Node* info = child(root, "InfoRoot")) info->setLocalEulerAngles(Vec3(20, 0, 0));
  decorateOverlay(rig);
  decorateController(controller);
}

void decoratePaintingScene(World& w, Node* sceneRoot, std::string_view paintingName) {
  Node* main = child(sceneRoot, "Main");
  if (!main) return;
  if (Node* tunnel = child(main, "Tunnel")) setMesh(tunnel, tunnelMesh(5.0f));

  auto painting = paintingImage(paintingName, "painting.png");
  std::vector<std::shared_ptr<Texture>> layers;
  for (int k = 0; k < 8; ++k) {
    auto t = paintingImage(paintingName, "layer_" + std::to_string(k) + ".png");
    if (!t) break;
    layers.push_back(t);
  }
  if (layers.empty() && painting) layers.push_back(painting);
  const float aspect = painting && painting->height() > 0 ? static_cast<float>(painting->width()) / painting->height() : 1.0f;
  // Every layer subtends the same angle from the viewing position (a little more than the view's
  // height), so the world seen from there is the painting; the nearer a layer, the more it moves
  // against the others as the head moves.
  const float spanPerMetre = 1.155f * 1.2f;
  Node* content = child(main, "TransitionAdjustmentNode");
  Node* scenery = content ? child(content, "Scenery") : nullptr;
  if (scenery) {
    if (Node* ground = child(scenery, "Ground")) {
      auto g = horizontal(60.0f, 60.0f, Vec3(0, -0.02f, kViewZ + 30.0f), false, 1.0f);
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

void decorateLoadingScene(World&, Node* loader) {
  Node* cam = child(loader, "LoadingCamera");
  if (!cam) return;
  if (auto* c = cam->getComponent<engine::Camera>()) c->backgroundColor = Color(0.02f, 0.02f, 0.04f, 1);
  if (Node* indicator = child(cam, "Indicator")) {
    setMesh(indicator, prim::quad(0.8f, 0.2f));
    if (auto m = rendererOf(indicator)->sharedMaterial()) m->setColor(Color(0, 0, 0, 0));
    addText(indicator, "Luxmere\nloading...", 0.9f, Color(0.9f, 0.88f, 0.8f, 1));
  }
}

}  // namespace demo
