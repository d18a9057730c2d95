/*
 * Holds a process-wide registry of shaders, property ids, global floats and keywords, and gives
 * materials value slots keyed by those ids. Setting a property by name registers the name, while
 * getting by name only looks it up and passes -1 when it is unknown, which matches no slot.
 * Material setters compare before they store and advance the revision only on a change. Slots sit
 * in vectors searched from the front, which also keeps them in the order they were first set.
 */
#include "platform/material.h"

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_map>

#include "platform/log.h"
#include "platform/process_state.h"

namespace engine {

namespace {

// Heterogeneous lookup, so that per-frame lookups by std::string_view never build a std::string.
struct NameHash {
  using is_transparent = void;
  // Strings and views must hash alike for lookup by view to work, so both go through the
  // string_view hash. is_transparent here and std::equal_to<> in the map together enable that
  // lookup.
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using NameMap = std::unordered_map<std::string, V, NameHash, std::equal_to<>>;

// propertyIds and propertyNames are inverses: propertyNames[id] is the name that propertyIds maps
// to id. Both only grow.
struct ShaderRegistry {
  NameMap<std::shared_ptr<Shader>> shaders;
  bool autoCreate = true;
  NameMap<int> propertyIds;
  std::vector<std::string> propertyNames;
  std::unordered_map<int, float> globalFloats;
  NameMap<bool> keywords;
};

// Built on first use, so other static initialisers can already reach it.
ShaderRegistry& registry() {
  static ShaderRegistry r;
  return r;
}

// The pointer is valid only until the vector next grows.
template <class T>
T* findSlot(std::vector<std::pair<int, T>>& v, int id) {
  for (auto& [k, value] : v)
    if (k == id) return &value;
  return nullptr;
}

template <class T>
const T* findSlot(const std::vector<std::pair<int, T>>& v, int id) {
  for (const auto& [k, value] : v)
    if (k == id) return &value;
  return nullptr;
}

// These comparisons are exact, unlike the tolerant operators of the vector types, so a slow fade
// with very small steps still stores each one.
bool same(float a, float b) { return a == b; }
bool same(int a, int b) { return a == b; }
bool same(const Vec4& a, const Vec4& b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }
bool same(Vec2 a, Vec2 b) { return a.x == b.x && a.y == b.y; }

// True when the stored value changed (or the slot is new).
template <class T>
bool storeSlot(std::vector<std::pair<int, T>>& v, int id, T value) {
  // A negative id is what an unknown name looks up to; it is ignored and reported as no change.
  if (id < 0) return false;
  if (T* slot = findSlot(v, id)) {
    if (same(*slot, value)) return false;
    *slot = value;
    return true;
  }
  v.emplace_back(id, value);
  return true;
}

// The id can be cached for the life of the process because Shader::reset() leaves the property
// tables alone.
int colorId() {
  static const int id = Shader::propertyToId("_Color");
  return id;
}
int mainTexId() {
  static const int id = Shader::propertyToId("_MainTex");
  return id;
}

}  // namespace

std::shared_ptr<Shader> Shader::find(std::string_view name) {
  if (name.empty()) return nullptr;
  auto& r = registry();
  // Looked up before the auto-creation test, so registered shaders are found even while creation
  // is off.
  if (auto it = r.shaders.find(name); it != r.shaders.end()) return it->second;
  if (!r.autoCreate) return nullptr;
  return declare(name);
}

std::shared_ptr<Shader> Shader::declare(std::string_view name) {
  if (name.empty()) {
    Log::error("Shader::declare: a shader needs a name");
    return nullptr;
  }
  auto& r = registry();
  // A repeated declaration hands back the registered object, so its holders share one render queue
  // setting.
  if (auto it = r.shaders.find(name); it != r.shaders.end()) return it->second;
  auto s = std::make_shared<Shader>(std::string(name));
  r.shaders.emplace(std::string(name), s);
  return s;
}

void Shader::setAutoCreate(bool on) { registry().autoCreate = on; }
bool Shader::autoCreate() { return registry().autoCreate; }

int Shader::propertyToId(std::string_view name) {
  auto& r = registry();
  if (auto it = r.propertyIds.find(name); it != r.propertyIds.end()) return it->second;
  // The new id is the next index in propertyNames: with two names stored as 0 and 1, the third
  // gets 2. The id must be taken before the name is appended.
  int id = static_cast<int>(r.propertyNames.size());
  r.propertyNames.emplace_back(name);
  r.propertyIds.emplace(std::string(name), id);
  return id;
}

int Shader::findPropertyId(std::string_view name) {
  auto& r = registry();
  auto it = r.propertyIds.find(name);
  return it != r.propertyIds.end() ? it->second : -1;
}

const std::string& Shader::propertyName(int id) {
  // Gives an unknown id something lasting to refer to. A reference to a real name holds only until
  // another name is registered, since the vector may then move its strings.
  static const std::string kNone;
  auto& r = registry();
  return id >= 0 && static_cast<std::size_t>(id) < r.propertyNames.size() ? r.propertyNames[id] : kNone;
}

void Shader::setGlobalFloat(std::string_view name, float value) { setGlobalFloat(propertyToId(name), value); }

void Shader::setGlobalFloat(int id, float value) {
  if (id < 0) return;
  registry().globalFloats[id] = value;
}

// An unknown name becomes -1, which the setter never stores, so the answer is 0.
float Shader::getGlobalFloat(std::string_view name) { return getGlobalFloat(findPropertyId(name)); }

float Shader::getGlobalFloat(int id) {
  auto& g = registry().globalFloats;
  auto it = g.find(id);
  return it != g.end() ? it->second : 0.0f;
}

void Shader::enableKeyword(std::string_view keyword) {
  if (keyword.empty()) return;
  auto& k = registry().keywords;
  if (auto it = k.find(keyword); it != k.end())
    it->second = true;
  else
    k.emplace(std::string(keyword), true);
}

void Shader::disableKeyword(std::string_view keyword) {
  auto& k = registry().keywords;
  // Kept as a disabled entry so that toggling a keyword every frame does not allocate.
  if (auto it = k.find(keyword); it != k.end()) it->second = false;
}

bool Shader::isKeywordEnabled(std::string_view keyword) {
  auto& k = registry().keywords;
  auto it = k.find(keyword);
  return it != k.end() && it->second;
}

// Property ids survive because materials and the cached ids above still hold them. Materials also
// keep their old Shader objects alive, but a later find() of the same name makes a new one.
void Shader::reset() {
  auto& r = registry();
  r.shaders.clear();
  r.autoCreate = true;
  r.globalFloats.clear();
  r.keywords.clear();
}

Material::Material(std::shared_ptr<Shader> shader) : shader_(std::move(shader)) {}

int Material::renderQueue() const {
  if (renderQueue_ != kQueueFromShader) return renderQueue_;
  return shader_ ? shader_->renderQueue : Shader::kGeometryQueue;
}

bool Material::setRenderQueue(int queue) {
  // A refused value changes neither the queue nor the revision.
  if (queue < kQueueFromShader || queue > kMaxRenderQueue) {
    Log::error("Material::setRenderQueue: queue " + std::to_string(queue) + " of material '" + name +
               "' is outside -1..5000; kept " + std::to_string(renderQueue_));
    return false;
  }
  if (queue != renderQueue_) revision_.bump();
  renderQueue_ = queue;
  return true;
}

std::shared_ptr<Material> Material::instantiate() const {
  // Property values are copied, while the shader and textures are shared through their pointers.
  // Setting a property on the copy leaves the original as it was.
  auto copy = std::make_shared<Material>(*this);
  copy->name = name + " (Instance)";
  return copy;
}

bool Material::hasProperty(std::string_view n) const { return hasProperty(Shader::findPropertyId(n)); }

bool Material::hasProperty(int id) const {
  if (id < 0) return false;
  // The same id may have a slot of more than one type; one is enough. A texture slot counts even
  // if only its offset or scale was set.
  return findSlot(floats_, id) || findSlot(ints_, id) || findSlot(vectors_, id) || findTextureSlot(id);
}

void Material::setFloat(int id, float v) {
  if (storeSlot(floats_, id, v)) revision_.bump();
}
float Material::getFloat(int id) const {
  const float* v = findSlot(floats_, id);
  return v ? *v : 0.0f;
}

void Material::setInt(int id, int v) {
  if (storeSlot(ints_, id, v)) revision_.bump();
}
int Material::getInt(int id) const {
  const int* v = findSlot(ints_, id);
  return v ? *v : 0;
}

void Material::setVector(int id, Vec4 v) {
  if (storeSlot(vectors_, id, v)) revision_.bump();
}
Vec4 Material::getVector(int id) const {
  const Vec4* v = findSlot(vectors_, id);
  return v ? *v : Vec4{};
}

Color Material::getColor(std::string_view n) const { return getColor(Shader::findPropertyId(n)); }
// Reads the vector slot, x to w as the four colour components, so a value written by setVector can
// be read as a colour and the reverse.
Color Material::getColor(int id) const {
  const Vec4* v = findSlot(vectors_, id);
  return v ? Color{v->x, v->y, v->z, v->w} : Color::clear();
}

// Makes the slot on demand and advances the revision for it, since the list of texture properties
// has grown. The pointer lasts only until another slot is added.
Material::TextureSlot* Material::textureSlot(int id) {
  if (id < 0) return nullptr;
  for (auto& s : textures_)
    if (s.id == id) return &s;
  textures_.push_back(TextureSlot{id, nullptr});
  revision_.bump();
  return &textures_.back();
}

const Material::TextureSlot* Material::findTextureSlot(int id) const {
  for (const auto& s : textures_)
    if (s.id == id) return &s;
  return nullptr;
}

void Material::setTexture(int id, std::shared_ptr<Texture> t) {
  // A first write of a non-null texture advances the revision twice, once for the slot and once
  // for the value, so treat the revision as a change mark and not a count of writes.
  if (TextureSlot* s = textureSlot(id); s && s->texture != t) {
    s->texture = std::move(t);
    revision_.bump();
  }
}
std::shared_ptr<Texture> Material::getTexture(int id) const {
  const TextureSlot* s = findTextureSlot(id);
  return s ? s->texture : nullptr;
}

void Material::setTextureOffset(int id, Vec2 o) {
  if (TextureSlot* s = textureSlot(id); s && !same(s->offset, o)) {
    s->offset = o;
    revision_.bump();
  }
}
Vec2 Material::getTextureOffset(int id) const {
  const TextureSlot* s = findTextureSlot(id);
  return s ? s->offset : Vec2{0, 0};
}

void Material::setTextureScale(int id, Vec2 sc) {
  if (TextureSlot* s = textureSlot(id); s && !same(s->scale, sc)) {
    s->scale = sc;
    revision_.bump();
  }
}
Vec2 Material::getTextureScale(int id) const {
  const TextureSlot* s = findTextureSlot(id);
  // The fallback equals the default of a new slot, so creating a slot for its texture does not
  // alter the scale that is read.
  return s ? s->scale : Vec2{1, 1};
}

Color Material::color() const { return getColor(colorId()); }
void Material::setColor(Color c) { setColor(colorId(), c); }
std::shared_ptr<Texture> Material::mainTexture() const { return getTexture(mainTexId()); }
void Material::setMainTexture(std::shared_ptr<Texture> t) { setTexture(mainTexId(), std::move(t)); }
Vec2 Material::mainTextureOffset() const { return getTextureOffset(mainTexId()); }
void Material::setMainTextureOffset(Vec2 o) { setTextureOffset(mainTexId(), o); }
Vec2 Material::mainTextureScale() const { return getTextureScale(mainTexId()); }
void Material::setMainTextureScale(Vec2 s) { setTextureScale(mainTexId(), s); }

void Material::enableKeyword(std::string_view keyword) {
  // Refusing a keyword already present keeps the list free of duplicates and the revision still.
  if (keyword.empty() || isKeywordEnabled(keyword)) return;
  keywords_.emplace_back(keyword);
  revision_.bump();
}

void Material::disableKeyword(std::string_view keyword) {
  // std::remove only moves the kept keywords to the front; the erase below drops the tail. An
  // unchanged end means the keyword was not there.
  auto it = std::remove(keywords_.begin(), keywords_.end(), keyword);
  if (it == keywords_.end()) return;
  keywords_.erase(it, keywords_.end());
  revision_.bump();
}

bool Material::isKeywordEnabled(std::string_view keyword) const {
  return std::find(keywords_.begin(), keywords_.end(), keyword) != keywords_.end();
}

}  // namespace engine

namespace {
// The constant is there for the side effect of its initialiser, which registers Shader::reset
// during static initialisation.
[[maybe_unused]] const bool kShaderReset = engine::registerProcessReset("Shader", &engine::Shader::reset);
}  // namespace
