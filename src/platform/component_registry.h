#pragma once
// The component types that content may place, by type name.
//
// Each type registers a name, and one visitor over its settings: a function that hands every
// setting (name and field) to a SettingsVisitor. The same function reads a scene file's settings
// into a new component and lists a type's settings with their defaults (visited on a fresh
// instance). Registering a type is one call:
//
//   engine::ComponentRegistry::add<GalleryItem>("GalleryItem", [](GalleryItem& c, engine::SettingsVisitor& v) {
//     v.field("CanEnter", c.CanEnter);
//   });
//
// Settings kept behind setters are visited through a local copy that is written back afterwards.
// The registry is process-wide; reset() empties it (for tests).

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "platform/math.h"
#include "platform/node.h"

namespace engine {

class Material;
class Mesh;
class Texture;
class AudioClip;
class AudioMixerGroup;

// A file of the content folder that a setting names, written as a path relative to the naming
// scene file; the scene file checks that it exists. `folder` is the content folder's root and
// `path` the file inside it; both are empty when the setting is not given.
struct ContentFile {
  std::string folder;
  std::string path;
  bool empty() const { return path.empty(); }
};

class SettingsVisitor {
 public:
  virtual ~SettingsVisitor() = default;
  virtual void field(std::string_view name, bool& v) = 0;
  virtual void field(std::string_view name, int& v) = 0;
  virtual void field(std::string_view name, float& v) = 0;
  virtual void field(std::string_view name, std::string& v) = 0;
  virtual void field(std::string_view name, Vec2& v) = 0;
  virtual void field(std::string_view name, Vec3& v) = 0;
  virtual void field(std::string_view name, Vec4& v) = 0;
  virtual void field(std::string_view name, Color& v) = 0;
  virtual void field(std::string_view name, std::vector<Vec3>& v) = 0;
  virtual void field(std::string_view name, std::shared_ptr<Material>& v) = 0;
  virtual void field(std::string_view name, std::shared_ptr<Mesh>& v) = 0;
  virtual void field(std::string_view name, std::shared_ptr<Texture>& v) = 0;
  virtual void field(std::string_view name, std::shared_ptr<AudioClip>& v) = 0;
  virtual void field(std::string_view name, std::shared_ptr<AudioMixerGroup>& v) = 0;
  virtual void field(std::string_view, ContentFile&) {}
  // A node of the scene, named by its path.
  virtual void field(std::string_view name, Node*& v) = 0;
  // A component of type `typeName` on a node of the scene; `assign` stores it (or nullptr) and
  // answers false when the component is not of the field's type.
  virtual void componentField(std::string_view name, std::string_view typeName, bool isSet,
                              const std::function<bool(Component*)>& assign) = 0;
  // A list of materials, each written as a material setting is. Visitors that have nothing to do
  // with lists leave it alone.
  virtual void field(std::string_view, std::vector<std::shared_ptr<Material>>&) {}
  // An enumeration written by the names of its values, in the order of the enum's values from 0.
  virtual void enumField(std::string_view name, int& v, const std::vector<std::string_view>& names) = 0;
  // Work to do once the whole scene is built and its references are resolved (reading only).
  virtual void whenBuilt(std::function<void()> fn) = 0;
  // Work that may be done before the scene exists, from the component's own settings alone (making
  // the assets it will need): a scene built over several frames runs it as a part of its own, ahead
  // of whenBuilt, and asks again on later frames while it returns false (its work is still under
  // way elsewhere); other visitors do not run it.
  virtual void ahead(std::function<bool()> fn) { (void)fn; }
  // A number that must lie in lo..hi (a setting that sizes a computation). Visitors that check
  // nothing visit it as a plain number.
  virtual void rangeField(std::string_view name, float& v, float, float) { field(name, v); }
  virtual void rangeField(std::string_view name, int& v, int, int) { field(name, v); }
  // The path of a file, relative to the file that names it; a string to visitors without files.
  virtual void fileField(std::string_view name, std::string& v) { field(name, v); }
  // One line saying what setting `name` means, for listings; other visitors ignore it.
  virtual void describe(std::string_view, std::string_view) {}

  template <class C>
  requires std::is_base_of_v<Component, C>
  void field(std::string_view name, C*& v) {
    componentField(name, typeNameOf(typeid(C)), v != nullptr, [&v](Component* c) {
      if (!c) {
        v = nullptr;
        return true;
      }
      C* t = dynamic_cast<C*>(c);
      if (!t) return false;
      v = t;
      return true;
    });
  }
  template <class E>
  requires std::is_enum_v<E>
  void field(std::string_view name, E& v, std::initializer_list<std::string_view> names) {
    int i = static_cast<int>(v);
    enumField(name, i, std::vector<std::string_view>(names));
    v = static_cast<E>(i);
  }

  static std::string typeNameOf(std::type_index type);
};

// One setting of a type, as listed: its name, its kind ("float", "node", ...), its default, the
// range a bounded number must keep ("1 to 2000", empty when unbounded) and what it means (empty
// when the type does not say).
struct SettingInfo {
  std::string name;
  std::string kind;
  std::string defaultValue;
  std::string range;
  std::string meaning;
};

class ComponentRegistry {
 public:
  struct Type {
    std::string name;
    std::type_index type = typeid(void);
    std::function<Component*(Node&)> addTo;
    std::function<std::unique_ptr<Component>()> makeDetached;
    std::function<void(Component&, SettingsVisitor&)> visit;
  };

  template <class T, class Visit>
  static void add(std::string name, Visit visit) {
    Type t;
    t.name = std::move(name);
    t.type = typeid(T);
    t.addTo = [](Node& n) -> Component* { return n.addComponent<T>(); };
    t.makeDetached = [] { return std::unique_ptr<Component>(new T()); };
    t.visit = [visit](Component& c, SettingsVisitor& v) { visit(static_cast<T&>(c), v); };
    addType(std::move(t));
  }

  static const Type* find(std::string_view name);
  static const Type* find(std::type_index type);
  static std::vector<std::string> names();
  // The settings of a registered type with their defaults; empty for an unknown name.
  static std::vector<SettingInfo> settingsOf(std::string_view name);
  static void reset();

 private:
  static void addType(Type t);
};

}  // namespace engine
