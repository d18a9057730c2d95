#include "recipe.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "gencache/lx_billboard.h"
#include "gencache/lx_dome.h"
#include "gencache/lx_mesh_from_image_alpha.h"
#include "gencache/lx_mesh_stack_deform.h"
#include "gencache/lx_mesh_stack_tessellate.h"
#include "gencache/lx_mesh_stack_uv_project.h"
#include "gencache/lx_mesh_stack_vertex_color.h"
#include "platform/files.h"
#include "platform/json.h"

namespace meshgen {
namespace {

using engine::Json;

const char* kindOf(const Json& v) {
  if (v.is_object()) return "an object";
  if (v.is_array()) return "a list";
  if (v.is_string()) return "a text";
  if (v.is_boolean()) return "true or false";
  if (v.is_number()) return "a number";
  return "null";
}

struct Reader {
  std::string file;
  std::string folder;

  [[noreturn]] void fail(const std::string& path, const std::string& what) const {
    throw RecipeError(file, path, what);
  }
  void expect(bool ok, const std::string& path, const std::string& expected, const Json& v) const {
    if (!ok) fail(path, "expected " + expected + ", got " + kindOf(v));
  }
  float number(const Json& v, const std::string& path) const {
    float f = 0;
    expect(v.is_number() && engine::jsonToFloat(v, f), path, "a finite number", v);
    return f;
  }
  int integer(const Json& v, const std::string& path, int lo = -1000000, int hi = 1000000) const {
    expect(v.is_number_integer() && v.get<long long>() >= lo && v.get<long long>() <= hi, path,
           "a whole number between " + std::to_string(lo) + " and " + std::to_string(hi), v);
    return v.get<int>();
  }
  // Settings that size a computation are bounded, so a recipe cannot ask for unbounded memory.
  float bounded(const Json& v, const std::string& path, float lo, float hi) const {
    const float f = number(v, path);
    if (f < lo || f > hi) {
      char buf[96];
      std::snprintf(buf, sizeof buf, "expected a number from %g to %g", double(lo), double(hi));
      fail(path, buf);
    }
    return f;
  }
  bool boolean(const Json& v, const std::string& path) const {
    expect(v.is_boolean(), path, "true or false", v);
    return v.get<bool>();
  }
  std::vector<float> numbers(const Json& v, const std::string& path, std::size_t n) const {
    expect(v.is_array() && v.size() == n, path, "a list of " + std::to_string(n) + " numbers", v);
    std::vector<float> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(number(v[i], path + "[" + std::to_string(i) + "]"));
    return out;
  }
  engine::Vec2 vec2(const Json& v, const std::string& path) const {
    auto f = numbers(v, path, 2);
    return {f[0], f[1]};
  }
  engine::Vec3 vec3(const Json& v, const std::string& path) const {
    auto f = numbers(v, path, 3);
    return {f[0], f[1], f[2]};
  }
  engine::Color color(const Json& v, const std::string& path) const {
    auto f = numbers(v, path, 4);
    return {f[0], f[1], f[2], f[3]};
  }
  engine::Rect rect(const Json& v, const std::string& path) const {
    auto f = numbers(v, path, 4);
    return engine::Rect{f[0], f[1], f[2], f[3]};
  }
  // An existing image file, relative to the recipe's folder.
  std::string image(const Json& v, const std::string& path) const {
    expect(v.is_string() && !v.get<std::string>().empty(), path, "an image file name", v);
    std::filesystem::path p(v.get<std::string>());
    if (p.is_relative()) p = std::filesystem::path(folder) / p;
    if (!engine::fileExists(p.string())) fail(path, "expected an image file, but there is no file " + p.string());
    return p.string();
  }
};

// Setting name -> how to read it into the component.
template <class T>
using Settings = std::map<std::string, std::function<void(T&, const Json&, const std::string&, const Reader&)>>;

#define LX_FLOAT(T, F)                                                                            \
  {                                                                                               \
#F, [](T & c, const Json& v, const std::string& p, const Reader& r) { c.F = r.number(v, p); } \
  }
#define LX_INT(T, F)                                                                               \
  {                                                                                                \
#F, [](T & c, const Json& v, const std::string& p, const Reader& r) { c.F = r.integer(v, p); } \
  }
#define LX_BOOL(T, F)                                                                              \
  {                                                                                                \
#F, [](T & c, const Json& v, const std::string& p, const Reader& r) { c.F = r.boolean(v, p); } \
  }
#define LX_VEC2(T, F)                                                                           \
  {                                                                                             \
#F, [](T & c, const Json& v, const std::string& p, const Reader& r) { c.F = r.vec2(v, p); } \
  }
#define LX_VEC3(T, F)                                                                           \
  {                                                                                             \
#F, [](T & c, const Json& v, const std::string& p, const Reader& r) { c.F = r.vec3(v, p); } \
  }
#define LX_INT_IN(T, F, LO, HI)                                                                            \
  {                                                                                                        \
#F, [](T & c, const Json& v, const std::string& p, const Reader& r) { c.F = r.integer(v, p, LO, HI); } \
  }
#define LX_FLOAT_IN(T, F, LO, HI)                                                                          \
  {                                                                                                        \
#F, [](T & c, const Json& v, const std::string& p, const Reader& r) { c.F = r.bounded(v, p, LO, HI); } \
  }
#define LX_COLOR(T, F)                                                                           \
  {                                                                                              \
#F, [](T & c, const Json& v, const std::string& p, const Reader& r) { c.F = r.color(v, p); } \
  }

using LxGen::LxBillboard;
using LxGen::LxDome;
using LxGen::LxMeshFromImageAlpha;
using LxGen::LxMeshStack_Deform;
using LxGen::LxMeshStack_Tessellate;
using LxGen::LxMeshStack_UVProject;
using LxGen::LxMeshStack_VertexColor;

const Settings<LxBillboard>& billboardSettings() {
  static const Settings<LxBillboard> s = {
      LX_FLOAT(LxBillboard, Width),
      LX_VEC2(LxBillboard, Handle),
      LX_INT_IN(LxBillboard, Quality, 2, 1024),
      LX_BOOL(LxBillboard, UseColor),
      LX_COLOR(LxBillboard, Color),
      {"UVRect", [](LxBillboard& c, const Json& v, const std::string& p, const Reader& r) { c.UVRect = r.rect(v, p); }},
  };
  return s;
}

const Settings<LxDome>& domeSettings() {
  static const Settings<LxDome> s = {
      LX_FLOAT_IN(LxDome, Quality, 1, 2000),
      LX_FLOAT(LxDome, Distance),
      LX_FLOAT_IN(LxDome, WidthInDegrees, 1, 360),
      LX_FLOAT_IN(LxDome, HeightInDegrees, 1, 180),
      LX_BOOL(LxDome, Ground),
      LX_FLOAT(LxDome, GroundDistance),
      LX_FLOAT(LxDome, GroundFade),
      LX_FLOAT(LxDome, ShiftHorizon),
      LX_FLOAT(LxDome, ShiftHorizonUV),
      LX_FLOAT(LxDome, WarpY),
  };
  return s;
}

const Settings<LxMeshFromImageAlpha>& imageAlphaSettings() {
  using T = LxMeshFromImageAlpha;
  static const Settings<T> s = {
      LX_FLOAT_IN(T, quality, 0.5f, 64),
      LX_FLOAT(T, size),
      LX_FLOAT(T, aspectShift),
      LX_VEC3(T, handle),
      LX_FLOAT(T, cropW),
      LX_FLOAT(T, cropH),
      LX_VEC2(T, cropOffset),
      LX_BOOL(T, flip),
      LX_FLOAT(T, depthMapSmooth),
      LX_FLOAT(T, depthMapScale),
      LX_FLOAT(T, depthMapOffset),
      LX_FLOAT(T, alphaThreshold),
      LX_BOOL(T, trimSemiTransparent),
      LX_FLOAT(T, bendX),
      LX_FLOAT(T, bendY),
      {"image", [](T& c, const Json& v, const std::string& p, const Reader& r) { c.inputTexturePath = r.image(v, p); }},
      {"depth", [](T& c, const Json& v, const std::string& p, const Reader& r) { c.depthMapPath = r.image(v, p); }},
  };
  return s;
}

const Settings<LxMeshStack_Deform>& deformSettings() {
  using T = LxMeshStack_Deform;
  static const Settings<T> s = {
      LX_FLOAT(T, Size),
      LX_FLOAT(T, Falloff),
      LX_BOOL(T, SCurve),
      LX_BOOL(T, Decay),
      LX_BOOL(T, ExtraSoft),
      LX_BOOL(T, Invert),
      LX_INT(T, Priority),
      {"Target",
       [](T& c, const Json& v, const std::string& p, const Reader& r) {
         static const std::map<std::string, T::TargetArray> names = {{"Position", T::TargetArray::Position},
                                                                     {"UV", T::TargetArray::UV},
                                                                     {"UV2", T::TargetArray::UV2},
                                                                     {"UV3", T::TargetArray::UV3},
                                                                     {"UV4", T::TargetArray::UV4}};
         auto it = v.is_string() ? names.find(v.get<std::string>()) : names.end();
         if (it == names.end()) r.fail(p, "expected one of Position, UV, UV2, UV3, UV4");
         c.Target = it->second;
       }},
  };
  return s;
}

const Settings<LxMeshStack_Tessellate>& tessellateSettings() {
  using T = LxMeshStack_Tessellate;
  static const Settings<T> s = {
      LX_BOOL(T, Enable),       LX_FLOAT_IN(T, StopSize, 1e-3f, 1e6f), LX_FLOAT(T, Falloff),
      LX_BOOL(T, UseCurvature), LX_INT_IN(T, Recursions, 0, 6),        LX_INT(T, Priority),
  };
  return s;
}

const Settings<LxMeshStack_UVProject>& uvProjectSettings() {
  using T = LxMeshStack_UVProject;
  static const Settings<T> s = {
      LX_FLOAT(T, Fov),   LX_FLOAT(T, FovWidth), LX_FLOAT(T, FovHeight), LX_FLOAT(T, ShiftHorizon),
      LX_BOOL(T, ClampU), LX_BOOL(T, ClampV),    LX_BOOL(T, Spherical),  LX_INT(T, Priority),
  };
  return s;
}

const Settings<LxMeshStack_VertexColor>& vertexColorSettings() {
  using T = LxMeshStack_VertexColor;
  static const Settings<T> s = {
      LX_COLOR(T, Color),
      LX_FLOAT(T, Size),
      LX_FLOAT(T, Falloff),
      LX_BOOL(T, SCurve),
      LX_BOOL(T, Decay),
      LX_BOOL(T, ExtraSoft),
      LX_BOOL(T, Invert),
      LX_BOOL(T, RandomVariation),
      LX_FLOAT(T, RandomVariationAmount),
      LX_FLOAT(T, RandomVariationAmountGray),
      LX_FLOAT(T, RandomVariationAmountAlpha),
      LX_COLOR(T, RandomVariationColor),
      LX_INT_IN(T, RandomVariationEvery, 1, 1000000),
      LX_INT(T, Priority),
  };
  return s;
}

const std::vector<std::string> kPlacement = {"position", "rotation", "scale"};

bool isPlacement(const std::string& key) {
  for (const auto& k : kPlacement)
    if (k == key) return true;
  return false;
}

void place(engine::Node& n, const Json& obj, const std::string& path, const Reader& r) {
  if (obj.contains("position")) n.setLocalPosition(r.vec3(obj["position"], path + ".position"));
  if (obj.contains("rotation")) n.setLocalEulerAngles(r.vec3(obj["rotation"], path + ".rotation"));
  if (obj.contains("scale")) {
    const Json& s = obj["scale"];
    if (s.is_number()) {
      const float f = r.number(s, path + ".scale");
      n.setLocalScale(engine::Vec3(f, f, f));
    } else {
      n.setLocalScale(r.vec3(s, path + ".scale"));
    }
  }
}

// Applies every key of obj except `skip` (and the placement keys when allowed) to the component.
template <class T>
void apply(T& c, const Settings<T>& settings, const Json& obj, const std::string& path, const Reader& r,
           const std::vector<std::string>& skip, bool placement) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& key = it.key();
    if (std::find(skip.begin(), skip.end(), key) != skip.end() || (placement && isPlacement(key))) continue;
    auto s = settings.find(key);
    if (s == settings.end()) {
      std::string known;
      for (const auto& [name, fn] : settings) known += (known.empty() ? "" : ", ") + name;
      r.fail(path + "." + key, "unknown setting; expected one of " + known);
    }
    s->second(c, it.value(), path + "." + key, r);
  }
}

std::string typeOf(const Json& obj, const std::string& path, const Reader& r, const std::string& choices) {
  if (!obj.contains("type") || !obj["type"].is_string()) r.fail(path + ".type", "expected one of " + choices);
  return obj["type"].get<std::string>();
}

}  // namespace

std::vector<BuiltStack> buildRecipe(const std::string& recipePath, engine::World& world) {
  Reader r{recipePath, std::filesystem::path(recipePath).parent_path().string()};
  std::string error;
  auto bytes = engine::readFile(recipePath, &error, std::size_t(16) << 20);
  if (!bytes) throw RecipeError(recipePath, "$", "cannot read the recipe: " + error);
  auto doc = engine::parseJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), &error);
  if (!doc) throw RecipeError(recipePath, "$", "not valid JSON: " + error);
  r.expect(doc->is_object(), "$", "an object with \"stacks\"", *doc);
  for (auto it = doc->begin(); it != doc->end(); ++it)
    if (it.key() != "stacks" && it.key() != "name" && it.key() != "comment")
      r.fail("$." + it.key(), "unknown key; expected \"stacks\", \"name\" or \"comment\"");
  if (!doc->contains("stacks")) r.fail("$.stacks", "expected a list of stacks, but it is missing");
  const Json& stacks = (*doc)["stacks"];
  r.expect(stacks.is_array() && !stacks.empty(), "$.stacks", "a list of at least one stack", stacks);

  std::vector<BuiltStack> out;
  // One stack: its generator and `processors` (extra ones after the stack's own for a blend shape).
  auto build = [&](const Json& s, const std::string& sp, const std::string& name, const Json* extra,
                   const std::string& ep) {
    BuiltStack b;
    b.name = name;
    b.node = world.createNode(b.name);
    place(*b.node, s, sp, r);
    if (s.contains("texture")) b.texture = r.image(s["texture"], sp + ".texture");

    const std::string gp = sp + ".generator";
    if (!s.contains("generator")) r.fail(gp, "expected a generator (billboard, dome or imageAlpha), but it is missing");
    const Json& g = s["generator"];
    r.expect(g.is_object(), gp, "an object", g);
    const std::string type = typeOf(g, gp, r, "billboard, dome, imageAlpha");
    if (type == "billboard") {
      apply(*b.node->addComponent<LxBillboard>(), billboardSettings(), g, gp, r, {"type"}, false);
    } else if (type == "dome") {
      apply(*b.node->addComponent<LxDome>(), domeSettings(), g, gp, r, {"type"}, false);
    } else if (type == "imageAlpha") {
      auto* stack = b.node->addComponent<LxGen::LxMeshStack>();
      auto* gen = b.node->addComponent<LxMeshFromImageAlpha>();
      if (!g.contains("image")) r.fail(gp + ".image", "expected the layer's image file, but it is missing");
      apply(*gen, imageAlphaSettings(), g, gp, r, {"type"}, false);
      stack->SetMainInputSupplier(gen);
      if (b.texture.empty()) b.texture = gen->inputTexturePath;
      b.cutout = true;
    } else {
      r.fail(gp + ".type", "expected one of billboard, dome, imageAlpha");
    }

    std::vector<std::pair<const Json*, std::string>> processors;
    if (s.contains("processors")) {
      const Json& ps = s["processors"];
      r.expect(ps.is_array(), sp + ".processors", "a list", ps);
      for (std::size_t k = 0; k < ps.size(); ++k)
        processors.emplace_back(&ps[k], sp + ".processors[" + std::to_string(k) + "]");
    }
    if (extra) {
      r.expect(extra->is_array(), ep, "a list", *extra);
      for (std::size_t k = 0; k < extra->size(); ++k)
        processors.emplace_back(&(*extra)[k], ep + "[" + std::to_string(k) + "]");
    }
    {
      for (std::size_t k = 0; k < processors.size(); ++k) {
        const std::string& pp = processors[k].second;
        const Json& p = *processors[k].first;
        r.expect(p.is_object(), pp, "an object", p);
        const std::string pt = typeOf(p, pp, r, "deform, tessellate, uvProject, vertexColor");
        const std::string nodeName = b.name + "-" + pt + std::to_string(k);
        if (pt == "deform") {
          engine::Node* handle = world.createNode(nodeName + "-handle", b.node);
          if (p.contains("handle")) {
            const Json& h = p["handle"];
            r.expect(h.is_object(), pp + ".handle", "an object with position, rotation or scale", h);
            for (auto it = h.begin(); it != h.end(); ++it)
              if (!isPlacement(it.key()))
                r.fail(pp + ".handle." + it.key(), "unknown key; expected position, rotation or scale");
            place(*handle, h, pp + ".handle", r);
          }
          engine::Node* n = world.createNode(nodeName, handle);
          place(*n, p, pp, r);  // relative to its handle
          apply(*n->addComponent<LxMeshStack_Deform>(), deformSettings(), p, pp, r, {"type", "handle"}, true);
        } else {
          engine::Node* n = world.createNode(nodeName, b.node);
          place(*n, p, pp, r);
          if (pt == "tessellate")
            apply(*n->addComponent<LxMeshStack_Tessellate>(), tessellateSettings(), p, pp, r, {"type"}, true);
          else if (pt == "uvProject")
            apply(*n->addComponent<LxMeshStack_UVProject>(), uvProjectSettings(), p, pp, r, {"type"}, true);
          else if (pt == "vertexColor")
            apply(*n->addComponent<LxMeshStack_VertexColor>(), vertexColorSettings(), p, pp, r, {"type"}, true);
          else
            r.fail(pp + ".type", "expected one of deform, tessellate, uvProject, vertexColor");
        }
      }
    }
    b.driver = b.node->addComponent<LxGen::MeshStackDriver>();
    return b;
  };
  for (std::size_t i = 0; i < stacks.size(); ++i) {
    const std::string sp = "$.stacks[" + std::to_string(i) + "]";
    const Json& s = stacks[i];
    r.expect(s.is_object(), sp, "an object", s);
    for (auto it = s.begin(); it != s.end(); ++it) {
      const std::string& k = it.key();
      if (k != "name" && k != "generator" && k != "processors" && k != "texture" && k != "blendShapes" &&
          !isPlacement(k))
        r.fail(sp + "." + k,
               "unknown key; expected name, generator, processors, blendShapes, texture, position, rotation or scale");
    }
    if (!s.contains("name") || !s["name"].is_string() || s["name"].get<std::string>().empty())
      r.fail(sp + ".name", "expected the stack's name");
    const std::string name = s["name"].get<std::string>();
    for (const auto& other : out)
      if (other.name == name) r.fail(sp + ".name", "expected a name of its own; \"" + name + "\" is taken");
    out.push_back(build(s, sp, name, nullptr, ""));
    const int main = static_cast<int>(out.size()) - 1;
    if (s.contains("blendShapes")) {
      // A blend shape is the stack again with more processors: its offsets from the stack's mesh.
      const Json& shapes = s["blendShapes"];
      r.expect(shapes.is_array(), sp + ".blendShapes", "a list of {\"name\", \"processors\"}", shapes);
      for (std::size_t j = 0; j < shapes.size(); ++j) {
        const std::string bp = sp + ".blendShapes[" + std::to_string(j) + "]";
        const Json& shape = shapes[j];
        r.expect(shape.is_object(), bp, "an object with name and processors", shape);
        for (auto it = shape.begin(); it != shape.end(); ++it)
          if (it.key() != "name" && it.key() != "processors")
            r.fail(bp + "." + it.key(), "unknown key; expected name or processors");
        if (!shape.contains("name") || !shape["name"].is_string() || shape["name"].get<std::string>().empty())
          r.fail(bp + ".name", "expected the blend shape's name");
        if (!shape.contains("processors")) r.fail(bp + ".processors", "expected the processors that make the shape");
        BuiltStack b =
            build(s, sp, name + "#" + shape["name"].get<std::string>(), &shape["processors"], bp + ".processors");
        b.shapeOf = main;
        b.shapeName = shape["name"].get<std::string>();
        out.push_back(std::move(b));
      }
    }
  }
  return out;
}

}  // namespace meshgen
