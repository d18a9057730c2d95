#pragma once
// Recipes: JSON descriptions of a painting world as a list of mesh stacks. Each stack is a
// generator (billboard, dome or image-alpha layer) with processors and a placement; building a
// recipe creates the stacks' nodes and components in a world, ready for their drivers.
//
// {"stacks": [{"name": "Tree", "position": [0, 0, 4], "rotation": [0, 0, 0], "scale": 1,
//              "texture": "sky.png",
//              "generator": {"type": "imageAlpha", "image": "tree.png", "depth": "tree_depth.png", ...},
//              "processors": [{"type": "vertexColor", "position": [0, 1, 0], "Color": [1, 0.8, 0.6, 1]},
//                             {"type": "deform", "handle": {"position": [0, 2, 0]}, "position": [0.3, 0, 0]}],
//              "blendShapes": [{"name": "Bend", "processors": [{"type": "deform", ...}]}]}]}
//
// A blend shape is the stack built again with its further processors; the offsets of its vertices
// from the stack's become a blend shape (a glTF morph target) of the stack's mesh, so its processors
// must keep the vertex count (deform, vertexColor, uvProject).
//
// Settings use the components' own names. A processor's placement is in the stack's space, a
// deform's relative to its handle. File names are relative to the recipe's folder. Every
// mistake is a RecipeError naming the file, the JSON path and what was expected.

#include <stdexcept>
#include <string>
#include <vector>

#include "gencache/mesh_stack_driver.h"
#include "platform/world.h"

namespace meshgen {

class RecipeError : public std::runtime_error {
 public:
  RecipeError(const std::string& file, const std::string& path, const std::string& what)
      : std::runtime_error(file + ": " + path + ": " + what) {}
};

struct BuiltStack {
  std::string name;
  engine::Node* node = nullptr;
  LxGen::MeshStackDriver* driver = nullptr;
  std::string texture;  // image file of the stack's material, empty for none
  bool cutout = false;  // the texture's alpha cuts the shape (image-alpha layers)
  int shapeOf = -1;     // for a blend shape: the index of its stack, whose mesh gets the offsets
  std::string shapeName;
};

// Reads and checks the recipe and builds its stacks in `world`. File names in the recipe lead into
// the recipe's folder or one of `allowed`, with the content folder's path rules. Throws RecipeError.
std::vector<BuiltStack> buildRecipe(const std::string& recipePath, engine::World& world,
                                    const std::vector<std::string>& allowed = {});

// A generator or processor a recipe may name.
struct RecipeType {
  const char* name;
  bool generator;
  const char* meaning;
};

// Registers the generators and processors with engine::ComponentRegistry, by their recipe names,
// with their settings visitors (which read recipes and list settings alike); returns them in order.
const std::vector<RecipeType>& registerRecipeTypes();

// Every generator and processor with its settings: kind, default, meaning and range.
std::string listRecipeTypes();

// The recipe reference (docs/recipes.md): the frame a recipe is authored in, then every generator
// and processor with its settings, from the registry.
std::string recipeDocs();

}  // namespace meshgen
