/*
 * Keeps a process-wide list of component types and answers lookups by name or by C++ type.
 * Registration ends in addType, which stores the type's factory and visit functions; settingsOf
 * later builds a detached instance with them and runs the visit function over it with a Lister,
 * which turns the visited settings into text entries instead of filling them in. Lookups hand out
 * pointers into the list, so a pointer from find must not be kept across a later registration or
 * reset.
 */
#include "platform/component_registry.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "platform/audio.h"
#include "platform/material.h"
#include "platform/mesh.h"
#include "platform/texture.h"

namespace engine {
namespace {

// Built on first use, so types registered from static initialisers elsewhere find a constructed
// list whatever the initialisation order.
std::vector<ComponentRegistry::Type>& types() {
  static std::vector<ComponentRegistry::Type> t;
  return t;
}

// %g keeps six significant digits and drops trailing zeros, so 0.3f reads 0.3 rather than its
// longer double value, and 1234567 reads 1.23457e+06.
std::string number(float f) {
  char b[32];
  std::snprintf(b, sizeof b, "%g", static_cast<double>(f));
  return b;
}

// Records settings in visit order and leaves the visited values unchanged, so a type that writes a
// local copy back through its setters gets its own defaults again. References to assets and nodes
// are listed as none without being looked at.
class Lister final : public SettingsVisitor {
 public:
  std::vector<SettingInfo> out;
  void add(std::string_view n, const char* kind, std::string def) {
    out.push_back(SettingInfo{std::string(n), kind, std::move(def), {}, {}});
  }
  void field(std::string_view n, bool& v) override { add(n, "bool", v ? "true" : "false"); }
  void field(std::string_view n, int& v) override { add(n, "int", std::to_string(v)); }
  void field(std::string_view n, float& v) override { add(n, "float", number(v)); }
  void field(std::string_view n, std::string& v) override { add(n, "string", "\"" + v + "\""); }
  void field(std::string_view n, Vec2& v) override { add(n, "vec2", "[" + number(v.x) + ", " + number(v.y) + "]"); }
  void field(std::string_view n, Vec3& v) override {
    add(n, "vec3", "[" + number(v.x) + ", " + number(v.y) + ", " + number(v.z) + "]");
  }
  void field(std::string_view n, Vec4& v) override {
    add(n, "vec4", "[" + number(v.x) + ", " + number(v.y) + ", " + number(v.z) + ", " + number(v.w) + "]");
  }
  void field(std::string_view n, Color& v) override {
    add(n, "color", "[" + number(v.r) + ", " + number(v.g) + ", " + number(v.b) + ", " + number(v.a) + "]");
  }
  void field(std::string_view n, std::vector<Vec3>& v) override { add(n, "vec3 list", v.empty() ? "[]" : "..."); }
  void field(std::string_view n, std::shared_ptr<Material>&) override { add(n, "material", "none"); }
  void field(std::string_view n, std::vector<std::shared_ptr<Material>>& v) override {
    add(n, "material list", v.empty() ? "[]" : "...");
  }
  void field(std::string_view n, std::shared_ptr<Mesh>&) override { add(n, "mesh", "none"); }
  void field(std::string_view n, std::shared_ptr<Texture>&) override { add(n, "texture", "none"); }
  void field(std::string_view n, std::shared_ptr<AudioClip>&) override { add(n, "clip", "none"); }
  void field(std::string_view n, std::shared_ptr<AudioMixerGroup>&) override { add(n, "mixer", "none"); }
  void field(std::string_view n, Node*&) override { add(n, "node", "none"); }
  void field(std::string_view n, ContentFile&) override { add(n, "file", "none"); }
  // assign is not called, so the field keeps its value. The entry is built here because add takes
  // the kind as a C string, while typeName is a view.
  void componentField(std::string_view n, std::string_view typeName, bool,
                      const std::function<bool(Component*)>&) override {
    out.push_back(SettingInfo{std::string(n), std::string(typeName), "none", {}, {}});
  }
  void enumField(std::string_view n, int& v, const std::vector<std::string_view>& names) override {
    std::string kind = "one of";
    for (auto nm : names) kind += " " + std::string(nm);
    // A value with a name shows that name, and other values show the number: with the names A and
    // B, 1 gives B and 2 gives 2.
    out.push_back(SettingInfo{std::string(n),
                              kind,
                              v >= 0 && v < static_cast<int>(names.size()) ? std::string(names[v]) : std::to_string(v),
                              {},
                              {}});
  }
  void whenBuilt(std::function<void()>) override {}
  void rangeField(std::string_view n, float& v, float lo, float hi) override {
    field(n, v);
    // field has just appended this setting, so the last entry is the one that gets the range.
    out.back().range = number(lo) + " to " + number(hi);
  }
  void rangeField(std::string_view n, int& v, int lo, int hi) override {
    field(n, v);
    out.back().range = std::to_string(lo) + " to " + std::to_string(hi);
  }
  void fileField(std::string_view n, std::string& v) override { add(n, "file", v.empty() ? "none" : "\"" + v + "\""); }
  void describe(std::string_view n, std::string_view meaning) override {
    // Searches from the end so that a repeated name describes its latest entry; a name not listed
    // yet is ignored, so describe has to follow the field.
    for (auto it = out.rbegin(); it != out.rend(); ++it)
      if (it->name == n) {
        it->meaning = std::string(meaning);
        return;
      }
  }
};

}  // namespace

// Matches the exact type, so a base class that is not registered itself gives the generic word
// even when types derived from it are registered.
std::string SettingsVisitor::typeNameOf(std::type_index type) {
  if (const auto* t = ComponentRegistry::find(type)) return t->name;
  return "component";
}

void ComponentRegistry::addType(Type t) {
  auto& all = types();
  // A name registered again replaces its entry in place. Only names are compared, so one C++ type
  // may stand under two names, and find by type then returns the earlier entry.
  for (auto& e : all)
    if (e.name == t.name) {
      e = std::move(t);
      return;
    }
  all.push_back(std::move(t));
}

const ComponentRegistry::Type* ComponentRegistry::find(std::string_view name) {
  for (const auto& e : types())
    if (e.name == name) return &e;
  return nullptr;
}

const ComponentRegistry::Type* ComponentRegistry::find(std::type_index type) {
  for (const auto& e : types())
    if (e.type == type) return &e;
  return nullptr;
}

std::vector<std::string> ComponentRegistry::names() {
  std::vector<std::string> n;
  for (const auto& e : types()) n.push_back(e.name);
  std::sort(n.begin(), n.end());
  return n;
}

std::vector<SettingInfo> ComponentRegistry::settingsOf(std::string_view name) {
  const Type* t = find(name);
  if (!t) return {};
  // The instance is on no node, so visit functions must work without one.
  std::unique_ptr<Component> fresh = t->makeDetached();
  Lister l;
  t->visit(*fresh, l);
  return l.out;
}

void ComponentRegistry::reset() { types().clear(); }

}  // namespace engine
