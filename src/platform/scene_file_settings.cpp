/*
 * Turns a component's JSON object into values on that component, recording errors against JSON
 * paths instead of stopping at the first. readSettings hands a Reader to the component type's
 * visit, which calls back with a setting's name and the variable to fill. The callbacks look the
 * name up through get, which also notes it as known, so the check for unknown names has to come
 * after the visit. Plain values are written at once, assets are obtained through Assets, and links
 * to nodes and components are queued as PendingRef records. A setting absent from the JSON leaves
 * its variable as it was.
 */
#include <algorithm>
#include <climits>
#include <cstdint>
#include <set>
#include <string>

#include "platform/scene_file_internal.h"

namespace engine {
namespace scene_file_detail {
namespace {

// Reads one component's settings from its JSON object. While checking it reads into a detached
// instance and only records references; while building it reads into the real component.
class Reader final : public SettingsVisitor {
 public:
  // This list and the next may stay null, and entries meant for them are then dropped. They have
  // to be set before the visit, because the callbacks test them as they run.
  std::vector<std::string>* files_ = nullptr;
  std::vector<std::function<bool()>>* ahead_ = nullptr;
  Reader(const SceneFile::ComponentSpec& spec, Assets& assets, ContentErrors& errors, std::vector<PendingRef>& refs,
         std::vector<std::function<void()>>* built)
      : spec_(spec), scope_(*spec.scope), assets_(assets), errors_(errors), refs_(refs), built_(built) {}

  // Compares the object's keys with the names the visit asked for; run before the visit, it would
  // report every key as unknown.
  void finish() {
    for (auto it = spec_.object->begin(); it != spec_.object->end(); ++it) {
      const std::string& k = it.key();
      if (seen_.count(k)) continue;
      std::string names;
      for (const auto& n : order_) names += (names.empty() ? "" : ", ") + n;
      error(key(k), "unknown setting " + inQuotes(k) + " of " + spec_.type->name +
                        (names.empty() ? " (it has no settings)" : " (its settings: " + names + ")"));
    }
  }

  void field(std::string_view n, bool& v) override {
    if (const Json* j = get(n)) {
      if (j->is_boolean())
        v = j->get<bool>();
      else
        error(key(n), "expected true or false");
    }
  }
  void field(std::string_view n, int& v) override {
    if (const Json* j = get(n)) {
      // The range is tested on the wider type before narrowing: 3000000000 is a whole number but
      // exceeds 2147483647, so it is refused rather than wrapped. 2.0 is refused as well, since
      // the JSON library holds it as floating point.
      if (j->is_number_integer() && j->get<long long>() >= INT32_MIN && j->get<long long>() <= INT32_MAX)
        v = j->get<int>();
      else
        error(key(n), std::string("expected a whole number, found ") + kindOf(*j));
    }
  }
  void field(std::string_view n, float& v) override {
    if (const Json* j = get(n)) {
      if (!jsonToFloat(*j, v)) error(key(n), std::string("expected a number, found ") + kindOf(*j));
    }
  }
  void field(std::string_view n, std::string& v) override {
    if (const Json* j = get(n)) {
      if (j->is_string())
        v = j->get<std::string>();
      else
        error(key(n), std::string("expected a string, found ") + kindOf(*j));
    }
  }
  // vec writes through the address of x, so these types must keep their components as consecutive
  // floats in x, y, z, w order.
  void field(std::string_view n, Vec2& v) override { vec(n, &v.x, 2); }
  void field(std::string_view n, Vec3& v) override { vec(n, &v.x, 3); }
  void field(std::string_view n, Vec4& v) override { vec(n, &v.x, 4); }
  void field(std::string_view n, Color& v) override {
    if (const Json* j = get(n)) {
      // Alpha starts at 1, so a colour of three numbers is opaque: [0.2, 0.4, 0.6] becomes
      // Color(0.2, 0.4, 0.6, 1).
      float f[4] = {0, 0, 0, 1};
      if (numbers(*j, 4, f) || numbers(*j, 3, f))
        v = Color(f[0], f[1], f[2], f[3]);
      else
        error(key(n), "expected an array of 3 or 4 numbers");
    }
  }
  void field(std::string_view n, std::vector<Vec3>& v) override {
    if (const Json* j = get(n)) {
      // Points are gathered apart from v, so one bad point leaves the old list whole. The loop
      // ends at the first bad point, and an empty array gives an empty list.
      std::vector<Vec3> out;
      float f[3];
      bool ok = j->is_array();
      for (std::size_t i = 0; ok && i < j->size(); ++i) {
        ok = numbers((*j)[i], 3, f);
        out.emplace_back(f[0], f[1], f[2]);
      }
      if (ok)
        v = std::move(out);
      else
        error(key(n), "expected an array of points, each an array of 3 numbers");
    }
  }
  void field(std::string_view n, std::shared_ptr<Material>& v) override {
    asset(n, "materials", "a material", materialMaker(v));
  }
  void field(std::string_view n, std::vector<std::shared_ptr<Material>>& v) override {
    const Json* j = get(n);
    if (!j || j->is_null()) return;
    if (!j->is_array())
      return error(key(n), "expected an array of materials (objects, or ids of ones in \"materials\")");
    // One slot per element keeps materials at their JSON positions. An element that fails leaves a
    // null pointer in its slot and an error at its own index, while the others are still read.
    std::vector<std::shared_ptr<Material>> out(j->size());
    for (std::size_t i = 0; i < j->size(); ++i)
      assetValue((*j)[i], JsonDocument::index(key(n), i), "materials", "a material", materialMaker(out[i]));
    v = std::move(out);
  }
  void field(std::string_view n, std::shared_ptr<Mesh>& v) override {
    asset(n, "meshes", "a mesh",
          [&](const Json& spec, const std::string&, std::string& why, std::string& wp, const std::string& p) {
            auto m = assets_.mesh(scope_, spec, why, wp, p);
            if (m) v = m;
            return m != nullptr;
          });
  }
  void field(std::string_view n, std::shared_ptr<Texture>& v) override {
    if (const Json* j = get(n)) {
      if (j->is_null()) {
        // An explicit null clears a texture, whereas settings read through asset keep their
        // current value on null.
        v = nullptr;
        return;
      }
      if (!j->is_string()) return error(key(n), "expected the path of an image");
      std::string why;
      auto t = assets_.texture(scope_, j->get<std::string>(), why);
      if (t)
        v = t;
      else
        error(key(n), why);
    }
  }
  void field(std::string_view n, ContentFile& v) override {
    if (const Json* j = get(n)) {
      if (j->is_null()) {
        v = ContentFile{};
        return;
      }
      if (!j->is_string()) return error(key(n), "expected the path of a file");
      std::string why;
      if (auto f = assets_.file(scope_, j->get<std::string>(), why)) {
        v = ContentFile{assets_.folder().root().string(), *f};
        if (files_) files_->push_back(*f);
      } else
        error(key(n), why);
    }
  }
  void field(std::string_view n, std::shared_ptr<AudioClip>& v) override {
    asset(n, "clips", "a clip",
          [&](const Json& spec, const std::string&, std::string& why, std::string& wp, const std::string& p) {
            auto c = assets_.clip(spec, why, wp, p);
            if (c) v = c;
            return c != nullptr;
          });
  }
  void field(std::string_view n, std::shared_ptr<AudioMixerGroup>& v) override {
    asset(
        n, "mixers", "a mixer",
        [&](const Json& spec, const std::string&, std::string& why, std::string& wp, const std::string& p) {
          auto m = assets_.mixer(spec, why, wp, p);
          // The setting receives the mixer's master group, not the mixer itself.
          if (m) v = m->masterGroup();
          return m != nullptr;
        },
        /*byIdOnly=*/true);
  }
  void field(std::string_view n, Node*& v) override {
    if (const Json* j = get(n)) {
      PendingRef r;
      r.scope = &scope_;
      r.jsonPath = key(n);
      // The record holds the address of the component's own variable, which stays untouched here.
      // The component must therefore still exist, at the same place, when the record is resolved.
      r.node = &v;
      if (j->is_null()) {
        v = nullptr;
        return;
      }
      // A string is taken as a node path; an object must hold "find" and nothing else, so an extra
      // key beside it is an error.
      if (j->is_string()) {
        r.nodePath = j->get<std::string>();
      } else if (j->is_object() && j->size() == 1 && j->contains("find") && (*j)["find"].is_string()) {
        r.find = (*j)["find"].get<std::string>();
      } else {
        return error(key(n), "expected a node path (\"root/child\") or {\"find\": \"name\"}");
      }
      refs_.push_back(std::move(r));
    }
  }
  // Null is assigned immediately, while a path is only queued together with the assign callback
  // and the type name. Unlike a node setting, this one has no "find" form.
  void componentField(std::string_view n, std::string_view typeName, bool,
                      const std::function<bool(Component*)>& assign) override {
    if (const Json* j = get(n)) {
      if (j->is_null()) {
        assign(nullptr);
        return;
      }
      if (!j->is_string()) return error(key(n), "expected the path of a node with a " + std::string(typeName));
      PendingRef r;
      r.scope = &scope_;
      r.jsonPath = key(n);
      r.nodePath = j->get<std::string>();
      r.component = true;
      r.typeName = std::string(typeName);
      r.assignComponent = assign;
      refs_.push_back(std::move(r));
    }
  }
  void enumField(std::string_view n, int& v, const std::vector<std::string_view>& names) override {
    if (const Json* j = get(n)) {
      if (j->is_string()) {
        const auto it = std::find(names.begin(), names.end(), j->get<std::string>());
        if (it != names.end()) {
          // The position in names becomes the value, so the list must follow the enum's numbering
          // from 0: with names Left, Center, Right, the string "Right" stores 2.
          v = static_cast<int>(it - names.begin());
          return;
        }
      }
      std::string all;
      for (auto nm : names) all += (all.empty() ? "" : ", ") + std::string(nm);
      error(key(n), "expected one of " + all);
    }
  }
  void rangeField(std::string_view n, float& v, float lo, float hi) override {
    // Reading into a copy keeps an out-of-range number away from v. With a range of 0 to 10, a
    // JSON value of 12 fails the test, get finds the key, and the error is added while v keeps its
    // old value. If the key is absent, a current value outside the range is left alone without an
    // error.
    float f = v;
    field(n, f);
    if (f >= lo && f <= hi)
      v = f;
    else if (get(n))
      error(key(n), "expected a number from " + std::to_string(lo) + " to " + std::to_string(hi));
  }
  void rangeField(std::string_view n, int& v, int lo, int hi) override {
    int i = v;
    field(n, i);
    if (i >= lo && i <= hi)
      v = i;
    else if (get(n))
      error(key(n), "expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
  }
  // Without a built list, as when only checking, the callback is discarded and never runs.
  void whenBuilt(std::function<void()> fn) override {
    if (built_) built_->push_back(std::move(fn));
  }
  void ahead(std::function<bool()> fn) override {
    if (ahead_) ahead_->push_back(std::move(fn));
  }

 private:
  const SceneFile::ComponentSpec& spec_;
  const SceneFile::Scope& scope_;
  Assets& assets_;
  ContentErrors& errors_;
  std::vector<PendingRef>& refs_;
  std::vector<std::function<void()>>* built_;
  // seen_ answers whether a key is known; order_ keeps the names in the order they were asked for,
  // for the message in finish.
  std::set<std::string, std::less<>> seen_;
  std::vector<std::string> order_;

  std::string key(std::string_view n) const { return JsonDocument::key(spec_.path, n); }
  void error(const std::string& path, std::string message) {
    errors_.add(scope_.file, scope_.doc->at(path), path, std::move(message));
  }
  // Notes the name even when the key is absent, so a new callback must look its setting up here or
  // finish will report it as unknown. The result is null only for an absent key; a JSON null gives
  // a valid pointer, which callers test separately. The pointer refers into the spec's object.
  const Json* get(std::string_view n) {
    order_.emplace_back(n);
    seen_.emplace(n);
    const auto it = spec_.object->find(std::string(n));
    return it == spec_.object->end() ? nullptr : &*it;
  }
  void vec(std::string_view n, float* out, std::size_t count) {
    if (const Json* j = get(n)) {
      // Holds up to four numbers, so count must not exceed 4; out is written only once the whole
      // array has been accepted.
      float f[4];
      if (numbers(*j, count, f))
        std::copy(f, f + count, out);
      else
        error(key(n), "expected an array of " + std::to_string(count) + " numbers");
    }
  }
  // A declared material is one asset for every component that names it; one written in place is
  // made for its component alone.
  using Maker = std::function<bool(const Json&, const std::string&, std::string&, std::string&, const std::string&)>;
  // The returned function keeps a reference to v and the Reader's address, so it must be called
  // while both exist.
  Maker materialMaker(std::shared_ptr<Material>& v) {
    return
        [this, &v](const Json& spec, const std::string& name, std::string& why, std::string& wp, const std::string& p) {
          std::shared_ptr<Material> m;
          // An empty name marks a material written in place, which bypasses the shared lookup.
          if (name.empty()) {
            m = assets_.material(scope_, spec, name, why, wp, p);
          } else {
            // The key joins file, JSON path and content. Two components naming the same id produce
            // the same key, while an edited declaration produces a different one.
            m = assets_.get<Material>("material:" + scope_.file + p + spec.dump(),
                                      [&] { return assets_.material(scope_, spec, name, why, wp, p); });
            assets_.keep(m);
          }
          if (m) v = m;
          return m != nullptr;
        };
  }

  // An asset by id (declared in the scope's section) or as an object written in place.
  template <class Make>
  void asset(std::string_view n, const char* section, const char* what, Make make, bool byIdOnly = false) {
    const Json* j = get(n);
    // A null counts as not given, so the current value stays and no error is added.
    if (!j || j->is_null()) return;
    assetValue(*j, key(n), section, what, make, byIdOnly);
  }

  // One asset value at JSON path `at`: the id of a declared asset, or (unless byIdOnly) one in place.
  template <class Make>
  void assetValue(const Json& value, const std::string& at, const char* section, const char* what, Make make,
                  bool byIdOnly = false) {
    const Json* j = &value;
    std::string why, wherePath;
    if (j->is_string()) {
      const std::string id = j->get<std::string>();
      // The conditional yields a temporary copy of the section, kept alive by the reference until
      // this block ends. What make receives from it must not be held by address beyond the call.
      const Json& sec = scope_.scene().contains(section) ? scope_.scene()[section] : Json();
      if (!sec.is_object() || !sec.contains(id)) {
        // Cutting two characters turns "a mesh" into "mesh", so the text passed as what must begin
        // with "a ".
        return error(at, "no " + std::string(what).substr(2) + " " + inQuotes(id) + " in \"" + section + "\"");
      }
      // Faults inside a declared asset are reported at its declaration, not at the component that
      // names it. A more exact path supplied by make takes precedence.
      const std::string sp = JsonDocument::key(JsonDocument::key(scope_.base, section), id);
      if (!sec[id].is_object()) return error(sp, std::string("expected ") + what + " object");
      if (!make(sec[id], id, why, wherePath, sp)) error(wherePath.empty() ? sp : wherePath, why);
      return;
    }
    if (j->is_object() && !byIdOnly) {
      if (!make(*j, std::string(), why, wherePath, at)) error(wherePath.empty() ? at : wherePath, why);
      return;
    }
    error(at, std::string("expected ") + what +
                  (byIdOnly ? ": the id of one in \"" : ": an object, or the id of one in \"") + section + "\"");
  }
};

}  // namespace

void readSettings(const SceneFile::ComponentSpec& spec, Component& target, Assets& assets, ContentErrors& errors,
                  std::vector<PendingRef>& refs, std::vector<std::function<void()>>* built,
                  std::vector<std::string>* files, std::vector<std::function<bool()>>* ahead) {
  Reader r(spec, assets, errors, refs, built);
  r.files_ = files;
  r.ahead_ = ahead;
  // Runs the callbacks above, one for each setting the type declares; target is filled during this
  // call, apart from the queued references.
  spec.type->visit(target, r);
  // Passing a built list means the real component is being filled, and unknown names are then not
  // reported. They surface only in a call without that list.
  if (!built) r.finish();
}

}  // namespace scene_file_detail
}  // namespace engine
