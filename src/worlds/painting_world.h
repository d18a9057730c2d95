#pragma once
// A painting's world that closes around the visitor: a sky dome and a ground reaching the horizon,
// both coloured from the painting, and in front of the visitor either the painting's layers as
// boards at growing distances (each as large as the view from the viewing position, so the world
// seen from there is the painting, and the nearer a layer, the more it moves against the others as
// the head moves) or an authored 3D world (a glTF file as meshgen writes it, its origin at the
// visitor's eye).
//
// Scene files place it as the component "PaintingWorld" (see registerWorldTypes); code calls
// buildPaintingWorld, or buildDefaultWorld with nothing but the painting's image.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/background_work.h"
#include "platform/component_registry.h"
#include "platform/math.h"
#include "platform/node.h"
#include "platform/texture.h"
#include "platform/world.h"

namespace worlds {

inline constexpr int kMaxLayers = 8;

struct WorldDescription {
  std::shared_ptr<engine::Texture> painting;
  // The painting's image layers, back to front; the first is its sky. Without any, the painting
  // itself is the one layer.
  std::array<std::shared_ptr<engine::Texture>, kMaxLayers> layers;
  engine::ContentFile model;             // a glTF world to show instead of the layers
  engine::Vec3 eye{0.0f, 1.685f, 2.9f};  // the visitor's eye in the parent's space
  float eyeHeight = 1.685f;              // above the ground
  float horizon = 0.42f;                 // the painting's horizon, a fraction of its height from the bottom
  bool sky = true;
  bool ground = true;
  bool showLayers = true;  // the layers as boards (beside a model, or instead of one that cannot be loaded)
};

// Builds the world under `parent` as one node "PaintingWorld" holding "Sky", "Ground", the model
// ("World" with a node per glTF node) and the layers ("Layer0", ...), and returns it. Parts
// that cannot be made (no image, an unreadable model: a warning names it) are left out; a model
// that cannot be loaded falls back to the layers.
engine::Node* buildPaintingWorld(engine::World& w, engine::Node* parent, const WorldDescription& d);

// The slow parts of buildPaintingWorld (the haze, the sky's and the ground's textures and meshes,
// the model), for a world built over several frames: part k of kWorldParts is the asset that
// buildPaintingWorld finds in the world's asset registry under worldPartKey ("" when the world has
// no such part), made by makeWorldPart from the description alone, on any thread.
inline constexpr int kWorldParts = 6;
std::string worldPartKey(const WorldDescription& d, int part);
std::shared_ptr<void> makeWorldPart(const WorldDescription& d, int part);

// The default world of a painting that has none of its own: sky from the painting's upper part,
// ground from its lower part, the image itself as the backdrop; the visitor at the gallery's
// viewing position. Returns the "PaintingWorld" node (nullptr without an image).
engine::Node* buildDefaultWorld(engine::World& w, engine::Node* parent, std::shared_ptr<engine::Texture> image);

// Loads a glTF world as buildPaintingWorld would, under the same limits, and lets it go: the
// reason it would be refused (and the layers shown instead), or "" when it loads.
std::string checkModel(const engine::ContentFile& file);

// The scene component: its settings describe the world, which is built below its node once the
// scene that places it is built.
class PaintingWorld : public engine::Component {
 public:
  PaintingWorld() = default;
  PaintingWorld(const PaintingWorld&) = default;

  WorldDescription description;
  // Makes part `part` of the world ahead on a worker thread; true once it is in the world's asset
  // registry (where build() finds it), false while the work is under way.
  bool prepare(int part);
  void build();
  // Replaces the built world with one made from `d` (the content changed while the app runs).
  void rebuild(WorldDescription d);

  engine::Node* built() const { return built_; }

 private:
  struct Ahead {
    engine::BackgroundWork::Handle job;
    std::string key;
    bool finished = false;
  };
  void takeAhead(Ahead& a);

  engine::Node* built_ = nullptr;
  std::array<Ahead, kWorldParts> ahead_;
  std::vector<std::shared_ptr<void>> prepared_;
};

}  // namespace worlds
