#pragma once
// Shaders by name and materials: the rendering data the system writes and reads back.
//
// Shaders live in a process-wide registry. Shader::find creates a shader for any new name, since the
// authored shaders are content the engine does not need to interpret; content can switch that off
// (setAutoCreate(false)) so that only declared shaders are found, as in a build that strips shaders.
// Global shader floats and keywords are process-wide too. Property names map to stable integer ids.
//
// A material stores whatever properties it is given, declared by its shader or not, and hands them
// back. Colour and vector properties share one slot per name (a colour is a 4-vector); floats, ints
// and textures have their own slots. Reading a property that was never set answers the neutral
// value (0, zero vector, transparent black, no texture, offset 0, scale 1).
//
// A drawing backend enumerates the properties (floatProperties() and the others, in the order they
// were first set) and watches revision(), which advances whenever a write changes something; writing
// the value a property already has leaves it alone, so a settled fade costs the backend nothing.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/gpu_slot.h"
#include "platform/math.h"
#include "platform/revision.h"
#include "platform/texture.h"

namespace engine {

class Shader {
 public:
  static constexpr int kGeometryQueue = 2000;

  explicit Shader(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  // Queue of materials that do not override it (2000: opaque geometry, 3000: transparent).
  int renderQueue = kGeometryQueue;

  // The registered shader of this name, created on first request while auto-creation is on;
  // nullptr for an empty name, or for an undeclared name while it is off.
  static std::shared_ptr<Shader> find(std::string_view name);
  // Registers a shader (or returns the registered one) regardless of auto-creation.
  static std::shared_ptr<Shader> declare(std::string_view name);
  static void setAutoCreate(bool on);
  static bool autoCreate();

  // Stable id of a property name (ids are never reused, so they stay valid across reset()).
  static int propertyToId(std::string_view name);
  // Id of a name already seen, or -1 (does not register the name).
  static int findPropertyId(std::string_view name);
  static const std::string& propertyName(int id);

  static void setGlobalFloat(std::string_view name, float value);
  static void setGlobalFloat(int id, float value);
  // 0 for a global that was never set.
  static float getGlobalFloat(std::string_view name);
  static float getGlobalFloat(int id);

  static void enableKeyword(std::string_view keyword);
  static void disableKeyword(std::string_view keyword);
  static bool isKeywordEnabled(std::string_view keyword);

  // Forgets the shaders, global floats and keywords and turns auto-creation back on (for tests).
  static void reset();

  // Render systems that gave this shader a GPU program.
  GpuSlot& gpuSlot() const { return gpu_; }

 private:
  std::string name_;
  mutable GpuSlot gpu_;
};

class Material {
 public:
  static constexpr int kQueueFromShader = -1;
  static constexpr int kMaxRenderQueue = 5000;

  explicit Material(std::shared_ptr<Shader> shader = nullptr);
  // Copies everything: shader, properties, keywords, render queue and name (the copy has a revision
  // of its own).
  Material(const Material&) = default;
  Material& operator=(const Material&) = default;

  struct TextureProperty {
    int id;
    std::shared_ptr<Texture> texture;
    Vec2 offset{0, 0};
    Vec2 scale{1, 1};
  };

  std::string name;

  const std::shared_ptr<Shader>& shader() const { return shader_; }
  // Keeps the properties; the render queue follows the new shader unless overridden.
  void setShader(std::shared_ptr<Shader> shader) {
    if (shader != shader_) revision_.bump();
    shader_ = std::move(shader);
  }

  // The override when set, else the shader's queue (2000 without a shader).
  int renderQueue() const;
  // -1 (follow the shader) to 5000; anything else is refused with a log error.
  bool setRenderQueue(int queue);

  // A copy to be owned by one user (a renderer's instance), named "<name> (Instance)".
  std::shared_ptr<Material> instantiate() const;

  bool hasProperty(std::string_view name) const;
  bool hasProperty(int id) const;

  void setFloat(std::string_view name, float v) { setFloat(Shader::propertyToId(name), v); }
  void setFloat(int id, float v);
  float getFloat(std::string_view name) const { return getFloat(Shader::findPropertyId(name)); }
  float getFloat(int id) const;

  void setInt(std::string_view name, int v) { setInt(Shader::propertyToId(name), v); }
  void setInt(int id, int v);
  int getInt(std::string_view name) const { return getInt(Shader::findPropertyId(name)); }
  int getInt(int id) const;

  void setVector(std::string_view name, Vec4 v) { setVector(Shader::propertyToId(name), v); }
  void setVector(int id, Vec4 v);
  Vec4 getVector(std::string_view name) const { return getVector(Shader::findPropertyId(name)); }
  Vec4 getVector(int id) const;

  void setColor(std::string_view name, Color c) { setVector(name, Vec4(c)); }
  void setColor(int id, Color c) { setVector(id, Vec4(c)); }
  Color getColor(std::string_view name) const;
  Color getColor(int id) const;

  void setTexture(std::string_view name, std::shared_ptr<Texture> t) {
    setTexture(Shader::propertyToId(name), std::move(t));
  }
  void setTexture(int id, std::shared_ptr<Texture> t);
  std::shared_ptr<Texture> getTexture(std::string_view name) const { return getTexture(Shader::findPropertyId(name)); }
  std::shared_ptr<Texture> getTexture(int id) const;

  void setTextureOffset(std::string_view name, Vec2 o) { setTextureOffset(Shader::propertyToId(name), o); }
  void setTextureOffset(int id, Vec2 o);
  Vec2 getTextureOffset(std::string_view name) const { return getTextureOffset(Shader::findPropertyId(name)); }
  Vec2 getTextureOffset(int id) const;
  void setTextureScale(std::string_view name, Vec2 s) { setTextureScale(Shader::propertyToId(name), s); }
  void setTextureScale(int id, Vec2 s);
  Vec2 getTextureScale(std::string_view name) const { return getTextureScale(Shader::findPropertyId(name)); }
  Vec2 getTextureScale(int id) const;

  // Shorthands for the conventional "_Color" and "_MainTex" properties.
  Color color() const;
  void setColor(Color c);
  std::shared_ptr<Texture> mainTexture() const;
  void setMainTexture(std::shared_ptr<Texture> t);
  Vec2 mainTextureOffset() const;
  void setMainTextureOffset(Vec2 o);
  Vec2 mainTextureScale() const;
  void setMainTextureScale(Vec2 s);

  void enableKeyword(std::string_view keyword);
  void disableKeyword(std::string_view keyword);
  bool isKeywordEnabled(std::string_view keyword) const;
  const std::vector<std::string>& shaderKeywords() const { return keywords_; }

  // Number of passes the system may activate; authored shaders are treated as single-pass.
  int passCount() const { return shader_ ? 1 : 0; }

  // Every property set so far, by property id (Shader::propertyName gives the name).
  const std::vector<std::pair<int, float>>& floatProperties() const { return floats_; }
  const std::vector<std::pair<int, int>>& intProperties() const { return ints_; }
  // Colours and vectors.
  const std::vector<std::pair<int, Vec4>>& vectorProperties() const { return vectors_; }
  const std::vector<TextureProperty>& textureProperties() const { return textures_; }
  std::uint64_t revision() const { return revision_.value(); }

 private:
  using TextureSlot = TextureProperty;
  TextureSlot* textureSlot(int id);
  const TextureSlot* findTextureSlot(int id) const;

  std::shared_ptr<Shader> shader_;
  int renderQueue_ = kQueueFromShader;
  std::vector<std::pair<int, float>> floats_;
  std::vector<std::pair<int, int>> ints_;
  std::vector<std::pair<int, Vec4>> vectors_;
  std::vector<TextureSlot> textures_;
  std::vector<std::string> keywords_;
  Revision revision_;
};

}  // namespace engine
