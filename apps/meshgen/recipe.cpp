/*
 * Turns a JSON recipe into nodes and components in a world, stopping with a RecipeError at the
 * first mistake. One visitor function per component type names its settings. registerRecipeTypes
 * hands these to the component registry, and from there they serve both to read recipes and to
 * list settings. buildRecipe checks the document's outer keys itself, creates nodes, and calls
 * apply for each generator and processor; apply runs the registered visitor with a SettingsReader,
 * then refuses keys the visitor never asked for. One Reader does the value checks and carries the
 * file name and permitted folders. Registration has to come before apply.
 */
#include "recipe.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "gencache/lx_billboard.h"
#include "gencache/lx_dome.h"
#include "gencache/lx_mesh_from_image_alpha.h"
#include "gencache/lx_mesh_stack_deform.h"
#include "gencache/lx_mesh_stack_tessellate.h"
#include "gencache/lx_mesh_stack_uv_project.h"
#include "gencache/lx_mesh_stack_vertex_color.h"
#include "platform/component_registry.h"
#include "platform/content_folder.h"
#include "platform/files.h"
#include "platform/image_file.h"
#include "platform/json.h"

namespace meshgen {
namespace {

using engine::Json;

// Supplies the "got ..." half of the messages made by Reader::expect. Whatever passes none of the
// five tests is reported as null.
const char* kindOf(const Json& v) {
  if (v.is_object()) return "an object";
  if (v.is_array()) return "a list";
  if (v.is_string()) return "a text";
  if (v.is_boolean()) return "true or false";
  if (v.is_number()) return "a number";
  return "null";
}

// Checks and converts single JSON values. Its methods are const and report through fail, so one
// instance can serve the whole recipe. The path arguments are JSON paths such as
// $.stacks[0].position, used only for messages; file system names come in as values.
struct Reader {
  std::string file;
  // Empty when the recipe was named without a folder; buildRecipe then uses "." as the folder.
  std::string folder;
  // Order matters: image() joins a relative name to the first entry, then tries the entries in
  // turn until one of them contains the result and resolves it.
  std::vector<std::filesystem::path> roots;  // canonical: the recipe's folder, then the allowed ones

  // Being noreturn, it lets callers go straight on to use a value after a failed check has called
  // it, as image() does with *found.
  [[noreturn]] void fail(const std::string& path, const std::string& what) const {
    throw RecipeError(file, path, what);
  }
  // The expected text is an ordinary argument, so callers build it even when the check passes. It
  // should read well after "expected" and before ", got a number".
  void expect(bool ok, const std::string& path, const std::string& expected, const Json& v) const {
    if (!ok) fail(path, "expected " + expected + ", got " + kindOf(v));
  }
  float number(const Json& v, const std::string& path) const {
    float f = 0;
    // The kind is tested first, so jsonToFloat sees numbers only. A number it refuses is reported
    // as "expected a finite number, got a number".
    expect(v.is_number() && engine::jsonToFloat(v, f), path, "a finite number", v);
    return f;
  }
  // Both limits are inclusive: with 0 and 6, the value 6 is accepted and 7 refused. Fractions such
  // as 2.5 fail the first test instead of being rounded.
  int integer(const Json& v, const std::string& path, int lo = -1000000, int hi = 1000000) const {
    // The comparison is done in long long, before narrowing, so 5000000000 is refused here and
    // never reaches the conversion to int.
    expect(v.is_number_integer() && v.get<long long>() >= lo && v.get<long long>() <= hi, path,
           "a whole number between " + std::to_string(lo) + " and " + std::to_string(hi), v);
    return v.get<int>();
  }
  // Settings that size a computation are bounded, so a recipe cannot ask for unbounded memory.
  float bounded(const Json& v, const std::string& path, float lo, float hi) const {
    // number() goes first, so a text or a list gets the message about its kind and not the one
    // about the range. Values outside the range are refused, not clamped; the limits themselves
    // are allowed.
    const float f = number(v, path);
    if (f < lo || f > hi) {
      char buf[96];
      // %g keeps the limits short: 0.5 and 64 print as they are, while 1e-3 and 1e6 print as 0.001
      // and 1e+06.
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
    // The length must match exactly, so callers may index the result up to n - 1 without a further
    // check.
    expect(v.is_array() && v.size() == n, path, "a list of " + std::to_string(n) + " numbers", v);
    std::vector<float> out;
    // Each element gets a path of its own, so a bad third entry of a position is reported at
    // ...position[2].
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
  // An image file, by a path relative to the recipe's folder that leads into it or into an allowed
  // folder, under the content folder's rules (no absolute paths, no links that lead out). Its
  // header must be an image's and its size what that image needs; it is not read here.
  std::string image(const Json& v, const std::string& path) const {
    namespace fs = std::filesystem;
    // The test for an empty text also protects given.front() below, which needs at least one
    // character.
    expect(v.is_string() && !v.get<std::string>().empty(), path, "an image file name", v);
    const std::string given = v.get<std::string>();
    std::string why;
    std::optional<std::string> found;
    // The leading slash is tested separately because on Windows a path like /images/a.png has no
    // drive and does not count as absolute.
    if (fs::path(given).is_absolute() || given.front() == '/') {
      why = "an absolute path ('" + given + "'); paths are relative to the recipe's folder";
    } else if (!roots.empty()) {
      // For a recipe in /work/recipes with /work/art allowed, "../art/tree.png" is joined and
      // normalised to /work/art/tree.png. Relative to the first root that is "../art/tree.png",
      // which is skipped; relative to the second it is "tree.png", which goes on to resolve().
      const fs::path joined = (roots.front() / given).lexically_normal();
      for (const fs::path& root : roots) {
        const fs::path rel = joined.lexically_relative(root);
        // The generic form uses forward slashes on every platform, which the test for "../" below
        // depends on.
        const std::string relText = rel.generic_string();
        // An empty result means that no relative path exists, for example between two drives.
        // Testing for "../" with its slash, and for ".." alone, keeps a file whose name merely
        // begins with two dots from being taken for a way out.
        if (rel.empty() || relText == ".." || relText.rfind("../", 0) == 0) continue;
        std::string w;
        // Lexical containment only selects the root; ContentFolder then applies its own rules to
        // the remaining name and can still refuse it.
        if (auto r = engine::ContentFolder(root).resolve("", relText, &w)) {
          found = (root / *r).string();
          break;
        }
        // Kept in case no later root succeeds. If several roots refuse the name, the reason of the
        // last one is reported.
        why = w;
      }
      // An empty reason here means that no root contained the name, as opposed to one containing
      // it and refusing it.
      if (!found && why.empty())
        why = "'" + given + "' leads outside the recipe's folder" +
              (roots.size() > 1 ? " and the folders given with --allow" : "");
    }
    if (!found) fail(path, why);
    // Checked before the image header, so that a misspelt name is reported as a missing file and
    // not as a bad image.
    if (!engine::fileExists(*found)) fail(path, "expected an image file, but there is no file " + *found);
    if (!engine::checkImageFile(*found, &why)) fail(path, *found + ": " + why);
    return *found;
  }
};

using engine::SettingsVisitor;
using LxGen::LxBillboard;
using LxGen::LxDome;
using LxGen::LxMeshFromImageAlpha;
using LxGen::LxMeshStack_Deform;
using LxGen::LxMeshStack_Tessellate;
using LxGen::LxMeshStack_UVProject;
using LxGen::LxMeshStack_VertexColor;

// A setting with what it means.
template <class F>
void setting(SettingsVisitor& v, std::string_view name, F& f, std::string_view meaning) {
  // The two calls are tied together by the name, so both must use the same one. That name is also
  // the JSON key a recipe has to use.
  v.field(name, f);
  v.describe(name, meaning);
}
template <class F>
void bounded(SettingsVisitor& v, std::string_view name, F& f, F lo, F hi, std::string_view meaning) {
  // The field and both limits share the type F, so the limits must be written in the field's own
  // type: 2 for an int, 1.0f for a float. Mixing them does not compile.
  v.rangeField(name, f, lo, hi);
  v.describe(name, meaning);
}

void visitBillboard(LxBillboard& c, SettingsVisitor& v) {
  setting(v, "Width", c.Width, "width of the rectangle in metres; its height follows UVRect's proportions");
  // SettingsReader takes no Rect, so the rectangle passes through a Vec4 that starts with the
  // current values. If the recipe has no UVRect, the same four numbers are written back below and
  // nothing changes.
  engine::Vec4 rect(c.UVRect.x, c.UVRect.y, c.UVRect.width, c.UVRect.height);
  setting(v, "UVRect", rect, "the region of the texture on the rectangle: [x, y, width, height], 0..1");
  // Has to follow the visit, since the visitor writes to the local copy and not to the component.
  c.UVRect = engine::Rect{rect.x, rect.y, rect.z, rect.w};
  setting(v, "Handle", c.Handle, "the point of the rectangle placed at the stack's origin, 0..1 across it");
  bounded(v, "Quality", c.Quality, 2, 1024, "grid points per side");
  setting(v, "UseColor", c.UseColor, "give every vertex Color");
  setting(v, "Color", c.Color, "the vertex colour with UseColor");
}

void visitDome(LxDome& c, SettingsVisitor& v) {
  // These limits are floats, so fractional values are accepted, unlike the billboard's
  // whole-number Quality.
  bounded(v, "Quality", c.Quality, 1.0f, 2000.0f, "grid cells across the dome's width (half as many up)");
  setting(v, "Distance", c.Distance, "radius of the dome in metres, around the stack's origin");
  bounded(v, "WidthInDegrees", c.WidthInDegrees, 1.0f, 360.0f, "how far the dome reaches around, centred on +z");
  bounded(v, "HeightInDegrees", c.HeightInDegrees, 1.0f, 180.0f, "how far it reaches from below to above");
  setting(v, "Ground", c.Ground, "flatten the lower half into a ground; the dome's centre rises to y = 1");
  setting(v, "GroundDistance", c.GroundDistance,
          "the ground lies at y = 1 - GroundDistance (1.7: 0.7 m below the origin)");
  setting(v, "GroundFade", c.GroundFade, "metres below the centre over which the ground bends up into the dome");
  setting(v, "ShiftHorizon", c.ShiftHorizon, "moves the dome's horizon up (degrees)");
  setting(v, "ShiftHorizonUV", c.ShiftHorizonUV, "moves the texture up the dome (degrees)");
  setting(v, "WarpY", c.WarpY, "bends the texture's rows towards the horizon (0: none)");
}

void visitImageAlpha(LxMeshFromImageAlpha& c, SettingsVisitor& v) {
  // fileField and not setting: when read from a recipe, the member receives the path found by
  // Reader::image, not the text the recipe gives. The keys "image" and "depth" differ from the
  // member names.
  v.fileField("image", c.inputTexturePath);
  // The visitor itself cannot insist on the key, because an absent one just leaves the member
  // alone. buildRecipe tests for it before calling apply.
  v.describe("image", "the layer's image; its opaque region becomes the mesh (required)");
  v.fileField("depth", c.depthMapPath);
  v.describe("depth", "a depth image: red 1 moves a vertex depthMapScale metres towards the viewer");
  // By the meaning given here, the limits 0.5 and 64 correspond to 8 and 1024 cells on the longer
  // side.
  bounded(v, "quality", c.quality, 0.5f, 64.0f, "detail: quality x 16 cells on the crop's longer side");
  setting(v, "size", c.size, "width of the mesh in metres; the height keeps the crop's proportions");
  setting(v, "aspectShift", c.aspectShift, "widens the mesh by this fraction of size");
  setting(v, "handle", c.handle, "the point placed at the stack's origin: x, y 0..1 across the crop, z metres back");
  setting(v, "cropW", c.cropW, "the width of the image used, 0..1");
  setting(v, "cropH", c.cropH, "the height of the image used, 0..1");
  setting(v, "cropOffset", c.cropOffset, "where the used part starts, 0..1 from the image's corner");
  setting(v, "flip", c.flip, "mirror the mesh left to right");
  setting(v, "depthMapSmooth", c.depthMapSmooth, "blur of the depth image in pixels before use");
  setting(v, "depthMapScale", c.depthMapScale, "metres towards the viewer for depth 1");
  setting(v, "depthMapOffset", c.depthMapOffset, "metres added to every vertex's depth");
  setting(v, "alphaThreshold", c.alphaThreshold, "opacity above which a cell belongs to the mesh, 0..1");
  setting(v, "trimSemiTransparent", c.trimSemiTransparent, "keep only cells that are fully opaque");
  setting(v, "bendX", c.bendX, "bends the mesh around a vertical axis");
  setting(v, "bendY", c.bendY, "bends the mesh around a horizontal axis");
}

// Settings the two soft-selection processors share: the region around the processor's node.
template <class T>
void visitSoftSelection(T& c, SettingsVisitor& v) {
  // Works through the member names alone, so a component passed here needs all six of them, in
  // types the visitor accepts.
  setting(v, "Size", c.Size, "radius of the affected region, in the stack's metres");
  setting(v, "Falloff", c.Falloff, "width of the soft edge, as a fraction of Size");
  setting(v, "SCurve", c.SCurve, "an S-shaped fade instead of a straight one");
  setting(v, "Decay", c.Decay, "let the effect fade out towards the edge");
  setting(v, "ExtraSoft", c.ExtraSoft, "a softer fade still");
  setting(v, "Invert", c.Invert, "affect what lies outside the region instead");
}

void visitDeform(LxMeshStack_Deform& c, SettingsVisitor& v) {
  visitSoftSelection(c, v);
  // The order of these names matters: a reader stores the position of the matching name, not the
  // name itself, so the list has to follow the values of Target.
  v.field("Target", c.Target, {"Position", "UV", "UV2", "UV3", "UV4"});
  v.describe("Target", "what moves: the vertices, or one of the texture coordinate sets");
  setting(v, "Priority", c.Priority, "order among the stack's processors, lowest first");
}

void visitTessellate(LxMeshStack_Tessellate& c, SettingsVisitor& v) {
  setting(v, "Enable", c.Enable, "subdivide at all");
  // StopSize and Recursions are the two settings here with limits. A recipe that exceeds one is
  // refused; 0 recursions is still allowed.
  bounded(v, "StopSize", c.StopSize, 1e-3f, 1e6f, "edges shorter than this (metres) are not split");
  setting(v, "Falloff", c.Falloff, "how the subdivision fades with distance from the node");
  setting(v, "UseCurvature", c.UseCurvature, "split curved parts more than flat ones");
  bounded(v, "Recursions", c.Recursions, 0, 6, "passes of subdivision at most");
  setting(v, "Priority", c.Priority, "order among the stack's processors, lowest first");
}

void visitUvProject(LxMeshStack_UVProject& c, SettingsVisitor& v) {
  setting(v, "Fov", c.Fov, "field of view of the projection from the node, in degrees");
  setting(v, "FovWidth", c.FovWidth, "widens the projection across");
  setting(v, "FovHeight", c.FovHeight, "widens the projection up and down");
  setting(v, "ShiftHorizon", c.ShiftHorizon, "moves the projected image up (degrees)");
  setting(v, "ClampU", c.ClampU, "keep u within 0..1");
  setting(v, "ClampV", c.ClampV, "keep v within 0..1");
  setting(v, "Spherical", c.Spherical, "project by angles (a sphere) instead of onto a plane");
  setting(v, "Priority", c.Priority, "order among the stack's processors, lowest first");
}

void visitVertexColor(LxMeshStack_VertexColor& c, SettingsVisitor& v) {
  setting(v, "Color", c.Color, "the colour given to the region");
  // Adds the shared region settings under the same keys that deform uses, so a recipe writes Size
  // or Falloff alike for both.
  visitSoftSelection(c, v);
  setting(v, "RandomVariation", c.RandomVariation, "vary the colour from vertex to vertex");
  setting(v, "RandomVariationAmount", c.RandomVariationAmount, "how much the hue varies, 0..1");
  setting(v, "RandomVariationAmountGray", c.RandomVariationAmountGray, "how much the brightness varies, 0..1");
  setting(v, "RandomVariationAmountAlpha", c.RandomVariationAmountAlpha, "how much the opacity varies, 0..1");
  setting(v, "RandomVariationColor", c.RandomVariationColor, "the colour the variation leans towards");
  // Whole numbers from 1 up; 0 is refused while reading and so cannot reach the component from a
  // recipe.
  bounded(v, "RandomVariationEvery", c.RandomVariationEvery, 1, 1000000, "vertices that share one variation");
  setting(v, "Priority", c.Priority, "order among the stack's processors, lowest first");
}

// Reads one generator's or processor's settings from its JSON object through its registered
// visitor; every mistake is a RecipeError.
class SettingsReader final : public SettingsVisitor {
 public:
  // Keeps references to the JSON object and the Reader, which must outlive it; the path is copied.
  // apply creates one for each component and discards it after finish.
  SettingsReader(const Json& obj, const std::string& path, const Reader& r) : obj_(obj), path_(path), r_(r) {}

  // Every key of the object must be a setting, except those in `skip` (and the placement keys
  // when `placement`).
  void finish(const std::vector<std::string>& skip, bool placement) const;

  // All the value overloads follow this pattern: get() notes the name and looks up the key, and an
  // absent key leaves v as it was, so the component's own default stands.
  void field(std::string_view n, bool& v) override {
    if (const Json* j = get(n)) v = r_.boolean(*j, at(n));
  }
  void field(std::string_view n, int& v) override {
    // With no range given, Reader::integer still applies its default limits of -1000000 and
    // 1000000.
    if (const Json* j = get(n)) v = r_.integer(*j, at(n));
  }
  void field(std::string_view n, float& v) override {
    if (const Json* j = get(n)) v = r_.number(*j, at(n));
  }
  void rangeField(std::string_view n, float& v, float lo, float hi) override {
    if (const Json* j = get(n)) v = r_.bounded(*j, at(n), lo, hi);
  }
  void rangeField(std::string_view n, int& v, int lo, int hi) override {
    if (const Json* j = get(n)) v = r_.integer(*j, at(n), lo, hi);
  }
  void field(std::string_view n, std::string& v) override {
    if (const Json* j = get(n)) {
      r_.expect(j->is_string(), at(n), "a text", *j);
      v = j->get<std::string>();
    }
  }
  void fileField(std::string_view n, std::string& v) override {
    if (const Json* j = get(n)) v = r_.image(*j, at(n));
  }
  void field(std::string_view n, engine::Vec2& v) override {
    if (const Json* j = get(n)) v = r_.vec2(*j, at(n));
  }
  void field(std::string_view n, engine::Vec3& v) override {
    if (const Json* j = get(n)) v = r_.vec3(*j, at(n));
  }
  void field(std::string_view n, engine::Vec4& v) override {
    if (const Json* j = get(n)) {
      const auto f = r_.numbers(*j, at(n), 4);
      v = engine::Vec4(f[0], f[1], f[2], f[3]);
    }
  }
  // Needs four numbers, opacity included: [1, 0.8, 0.6] is refused, [1, 0.8, 0.6, 1] is accepted.
  void field(std::string_view n, engine::Color& v) override {
    if (const Json* j = get(n)) v = r_.color(*j, at(n));
  }
  // Stores the index of the matching name. With Position, UV, UV2, UV3 and UV4, the text "UV2"
  // gives 2. Matching is exact, including case.
  void enumField(std::string_view n, int& v, const std::vector<std::string_view>& names) override {
    const Json* j = get(n);
    if (!j) return;
    std::string all;
    for (std::size_t i = 0; i < names.size(); ++i) {
      // A value that is not a text matches no name and so ends in the same error as a misspelt
      // one, listing all the choices.
      if (j->is_string() && j->get<std::string>() == names[i]) {
        v = static_cast<int>(i);
        return;
      }
      all += (all.empty() ? "" : ", ") + std::string(names[i]);
    }
    r_.fail(at(n), "expected one of " + all);
  }
  // Kinds no recipe setting has.
  void field(std::string_view n, std::vector<engine::Vec3>&) override { unsupported(n); }
  // A component may have members of these kinds and still be read; only a recipe that supplies the
  // key is an error.
  void field(std::string_view n, std::shared_ptr<engine::Material>&) override { unsupported(n); }
  void field(std::string_view n, std::shared_ptr<engine::Mesh>&) override { unsupported(n); }
  void field(std::string_view n, std::shared_ptr<engine::Texture>&) override { unsupported(n); }
  void field(std::string_view n, std::shared_ptr<engine::AudioClip>&) override { unsupported(n); }
  void field(std::string_view n, std::shared_ptr<engine::AudioMixerGroup>&) override { unsupported(n); }
  void field(std::string_view n, engine::Node*&) override { unsupported(n); }
  void componentField(std::string_view n, std::string_view, bool,
                      const std::function<bool(engine::Component*)>&) override {
    unsupported(n);
  }
  // The callback is dropped without being run.
  void whenBuilt(std::function<void()>) override {}

 private:
  const Json& obj_;
  std::string path_;
  const Reader& r_;
  // Every name the visitor has asked for, whether or not the object had it. finish() uses it both
  // to recognise keys and to list the choices.
  std::vector<std::string> names_;

  std::string at(std::string_view n) const { return path_ + "." + std::string(n); }
  // Not const, because the lookup also records the name; a setting read without going through here
  // would be rejected by finish(). The pointer returned leads into obj_.
  const Json* get(std::string_view n) {
    names_.emplace_back(n);
    const auto it = obj_.find(std::string(n));
    return it == obj_.end() ? nullptr : &*it;
  }
  void unsupported(std::string_view n) {
    if (get(n)) r_.fail(at(n), "cannot be set in a recipe");
  }
};

// Exactly the keys that place() reads. A key added here but not there would be accepted and then
// ignored.
const std::vector<std::string> kPlacement = {"position", "rotation", "scale"};

bool isPlacement(const std::string& key) {
  for (const auto& k : kPlacement)
    if (k == key) return true;
  return false;
}

// Only meaningful after the visitor has run, since names_ is empty before that and every key not
// skipped would look unknown. It stops at the first unknown key, and comparison is case-sensitive:
// "color" is refused where the setting is "Color".
void SettingsReader::finish(const std::vector<std::string>& skip, bool placement) const {
  for (auto it = obj_.begin(); it != obj_.end(); ++it) {
    const std::string& key = it.key();
    if (std::find(skip.begin(), skip.end(), key) != skip.end() || (placement && isPlacement(key))) continue;
    if (std::find(names_.begin(), names_.end(), key) != names_.end()) continue;
    // A sorted copy, as the method is const and the names stand in the order of the visit.
    std::vector<std::string> sorted = names_;
    std::sort(sorted.begin(), sorted.end());
    std::string known;
    for (const auto& name : sorted) known += (known.empty() ? "" : ", ") + name;
    r_.fail(path_ + "." + key, "unknown setting; expected one of " + known);
  }
}

// Each key is optional and independent; one that is absent leaves that part of the node's
// transform untouched.
void place(engine::Node& n, const Json& obj, const std::string& path, const Reader& r) {
  if (obj.contains("position")) n.setLocalPosition(r.vec3(obj["position"], path + ".position"));
  if (obj.contains("rotation")) n.setLocalEulerAngles(r.vec3(obj["rotation"], path + ".rotation"));
  if (obj.contains("scale")) {
    const Json& s = obj["scale"];
    // One number scales evenly, so 2 becomes (2, 2, 2). Anything else has to be a list of three
    // numbers, and vec3 reports it if it is not.
    if (s.is_number()) {
      const float f = r.number(s, path + ".scale");
      n.setLocalScale(engine::Vec3(f, f, f));
    } else {
      n.setLocalScale(r.vec3(s, path + ".scale"));
    }
  }
}

// Reads every setting of `obj` into `c`, a component of the registered recipe type `type`.
void apply(engine::Component& c, const char* type, const Json& obj, const std::string& path, const Reader& r,
           const std::vector<std::string>& skip, bool placement) {
  // The result is used without a test, so the type must already be registered, and it must be the
  // one that matches the component c. buildRecipe registers the types first and passes fixed
  // names.
  const auto* t = engine::ComponentRegistry::find(type);
  SettingsReader reader(obj, path, r);
  t->visit(c, reader);
  reader.finish(skip, placement);
}

// Checks only that a text is present. The callers compare it with the names they know and reject
// the rest, so their lists of choices must agree with the one passed here.
std::string typeOf(const Json& obj, const std::string& path, const Reader& r, const std::string& choices) {
  if (!obj.contains("type") || !obj["type"].is_string()) r.fail(path + ".type", "expected one of " + choices);
  return obj["type"].get<std::string>();
}

}  // namespace

// The table is built once, but the registrations run on each call. A table name must equal its
// registered name, because listRecipeTypes looks settings up by it. A new type also needs a branch
// in buildRecipe and a place in the error texts that list the choices.
const std::vector<RecipeType>& registerRecipeTypes() {
  static const std::vector<RecipeType> types = {
      {"billboard", true, "a flat rectangle carrying a region of the stack's texture"},
      {"dome", true, "a section of a sphere around the stack's origin, optionally flattened into a ground"},
      {"imageAlpha", true, "a layer cut from an image's opaque region, in relief with a depth image"},
      {"deform", false, "moves the region around its handle by the node's offset from the handle"},
      {"tessellate", false, "subdivides the mesh near its node so that other processors bend it smoothly"},
      {"uvProject", false, "projects the texture onto the mesh from the node, like a slide projector"},
      {"vertexColor", false, "colours the vertices in the region around its node"},
  };
  using engine::ComponentRegistry;
  ComponentRegistry::add<LxBillboard>("billboard", &visitBillboard);
  ComponentRegistry::add<LxDome>("dome", &visitDome);
  ComponentRegistry::add<LxMeshFromImageAlpha>("imageAlpha", &visitImageAlpha);
  ComponentRegistry::add<LxMeshStack_Deform>("deform", &visitDeform);
  ComponentRegistry::add<LxMeshStack_Tessellate>("tessellate", &visitTessellate);
  ComponentRegistry::add<LxMeshStack_UVProject>("uvProject", &visitUvProject);
  ComponentRegistry::add<LxMeshStack_VertexColor>("vertexColor", &visitVertexColor);
  return types;
}

// Registers the types itself, so it works without a recipe having been built.
std::string listRecipeTypes() {
  std::string out;
  for (const RecipeType& t : registerRecipeTypes()) {
    out += std::string(t.generator ? "generator " : "processor ") + t.name + ": " + t.meaning + "\n";
    for (const auto& s : engine::ComponentRegistry::settingsOf(t.name)) {
      char line[512];
      // Pads name, kind and default to fixed widths so the meanings line up;
      // RandomVariationAmountAlpha, with 26 characters, just fits its 27. The temporary text made
      // for the range lives until the end of this statement, so its c_str() is valid during the
      // call.
      std::snprintf(line, sizeof line, "  %-27s %-12s %-22s %s%s\n", s.name.c_str(), s.kind.c_str(),
                    s.defaultValue.c_str(), s.meaning.c_str(), s.range.empty() ? "" : (" (" + s.range + ")").c_str());
      out += line;
    }
  }
  return out;
}

std::vector<BuiltStack> buildRecipe(const std::string& recipePath, engine::World& world,
                                    const std::vector<std::string>& allowed) {
  // apply depends on these registrations.
  registerRecipeTypes();
  Reader r{recipePath, std::filesystem::path(recipePath).parent_path().string(), {}};
  {
    std::error_code ec;
    // For a recipe given as just "world.json" the parent path is empty, and the current folder
    // takes its place.
    const auto dir = r.folder.empty() ? std::filesystem::path(".") : std::filesystem::path(r.folder);
    // The canonical form has links and dots resolved, so that image() can compare paths as text.
    // It must be the first entry, as names are joined to it.
    r.roots.push_back(std::filesystem::canonical(dir, ec));
    if (ec) r.roots.clear();
    for (const auto& a : allowed) {
      auto c = std::filesystem::canonical(a, ec);
      // The error code is tested first, so is_directory is asked only about a path that was
      // resolved. The folder's name stands where the recipe's file name would be in the message.
      if (ec || !std::filesystem::is_directory(c)) throw RecipeError(a, "--allow", "expected an existing folder");
      r.roots.push_back(c);
    }
  }
  std::string error;
  auto bytes = engine::readFile(recipePath, &error, std::size_t(16) << 20);
  if (!bytes) throw RecipeError(recipePath, "$", "cannot read the recipe: " + error);
  auto doc = engine::parseJson(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), &error);
  if (!doc) throw RecipeError(recipePath, "$", "not valid JSON: " + error);
  r.expect(doc->is_object(), "$", "an object with \"stacks\"", *doc);
  // "name" and "comment" are accepted here but not read, so they can hold any kind of value.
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
    // Runs once for a plain stack, where extra is null, and once more for each of its blend shapes
    // with the same s. Nodes are created while reading, so an error part way leaves those made so
    // far in the world.
    BuiltStack b;
    b.name = name;
    b.node = world.createNode(b.name);
    // A blend shape is built from the same object and so gets the same placement as its stack.
    place(*b.node, s, sp, r);
    if (s.contains("texture")) b.texture = r.image(s["texture"], sp + ".texture");

    const std::string gp = sp + ".generator";
    if (!s.contains("generator")) r.fail(gp, "expected a generator (billboard, dome or imageAlpha), but it is missing");
    const Json& g = s["generator"];
    r.expect(g.is_object(), gp, "an object", g);
    const std::string type = typeOf(g, gp, r, "billboard, dome, imageAlpha");
    if (type == "billboard") {
      // "type" is skipped because typeOf has already used it. Placement is off for generators, so
      // a "position" inside one is refused as unknown; it belongs to the stack itself.
      apply(*b.node->addComponent<LxBillboard>(), "billboard", g, gp, r, {"type"}, false);
    } else if (type == "dome") {
      apply(*b.node->addComponent<LxDome>(), "dome", g, gp, r, {"type"}, false);
    } else if (type == "imageAlpha") {
      auto* stack = b.node->addComponent<LxGen::LxMeshStack>();
      auto* gen = b.node->addComponent<LxMeshFromImageAlpha>();
      if (!g.contains("image")) r.fail(gp + ".image", "expected the layer's image file, but it is missing");
      apply(*gen, "imageAlpha", g, gp, r, {"type"}, false);
      // Makes the generator the stack's main input once its settings have been read.
      stack->SetMainInputSupplier(gen);
      // A "texture" given for the stack wins; otherwise the layer's own image is used. This must
      // come after apply, which fills in inputTexturePath.
      if (b.texture.empty()) b.texture = gen->inputTexturePath;
      b.cutout = true;
    } else {
      r.fail(gp + ".type", "expected one of billboard, dome, imageAlpha");
    }

    // Pointers into the parsed document, which lives until buildRecipe returns, each with its own
    // path for messages. The stack's processors come first, then those of the blend shape.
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
        // k counts through the combined list, while the path pp keeps the position within its own
        // list. For "Tree" with two processors and a shape "Bend" adding one deform, the node is
        // "Tree#Bend-deform2", yet errors point to blendShapes[0].processors[0].
        const std::string nodeName = b.name + "-" + pt + std::to_string(k);
        if (pt == "deform") {
          // Created even if the recipe gives no handle, in which case it keeps the placement of a
          // new node.
          engine::Node* handle = world.createNode(nodeName + "-handle", b.node);
          if (p.contains("handle")) {
            const Json& h = p["handle"];
            r.expect(h.is_object(), pp + ".handle", "an object with position, rotation or scale", h);
            for (auto it = h.begin(); it != h.end(); ++it)
              if (!isPlacement(it.key()))
                r.fail(pp + ".handle." + it.key(), "unknown key; expected position, rotation or scale");
            place(*handle, h, pp + ".handle", r);
          }
          // A child of the handle, so its position is an offset from it: with an unrotated,
          // unscaled handle at [0, 2, 0] and a position of [0.3, 0, 0], the node sits at (0.3, 2,
          // 0) in the stack's space.
          engine::Node* n = world.createNode(nodeName, handle);
          place(*n, p, pp, r);  // relative to its handle
          // "handle" has been checked and used above, so it is skipped with "type"; the placement
          // keys are let through because place() has read them.
          apply(*n->addComponent<LxMeshStack_Deform>(), "deform", p, pp, r, {"type", "handle"}, true);
        } else {
          // Without a handle in between, the placement is directly in the stack's space.
          engine::Node* n = world.createNode(nodeName, b.node);
          place(*n, p, pp, r);
          if (pt == "tessellate")
            apply(*n->addComponent<LxMeshStack_Tessellate>(), "tessellate", p, pp, r, {"type"}, true);
          else if (pt == "uvProject")
            apply(*n->addComponent<LxMeshStack_UVProject>(), "uvProject", p, pp, r, {"type"}, true);
          else if (pt == "vertexColor")
            apply(*n->addComponent<LxMeshStack_VertexColor>(), "vertexColor", p, pp, r, {"type"}, true);
          else
            r.fail(pp + ".type", "expected one of deform, tessellate, uvProject, vertexColor");
        }
      }
    }
    // Added last, when the generator and processors are already in place. BuiltStack holds plain
    // pointers and frees nothing.
    b.driver = b.node->addComponent<LxGen::MeshStackDriver>();
    return b;
  };
  // The stack names used so far; insert reports through its second member whether the name was
  // new.
  std::set<std::string> names;
  for (std::size_t i = 0; i < stacks.size(); ++i) {
    const std::string sp = "$.stacks[" + std::to_string(i) + "]";
    const Json& s = stacks[i];
    r.expect(s.is_object(), sp, "an object", s);
    for (auto it = s.begin(); it != s.end(); ++it) {
      const std::string& k = it.key();
      // These keys are read by hand and not through a SettingsReader, so a new stack key has to be
      // added to this test as well as to the message.
      if (k != "name" && k != "generator" && k != "processors" && k != "texture" && k != "blendShapes" &&
          !isPlacement(k))
        r.fail(sp + "." + k,
               "unknown key; expected name, generator, processors, blendShapes, texture, position, rotation or scale");
    }
    if (!s.contains("name") || !s["name"].is_string() || s["name"].get<std::string>().empty())
      r.fail(sp + ".name", "expected the stack's name");
    const std::string name = s["name"].get<std::string>();
    if (!names.insert(name).second) r.fail(sp + ".name", "expected a name of its own; \"" + name + "\" is taken");
    out.push_back(build(s, sp, name, nullptr, ""));
    // An index and not a pointer, because out may move its elements as it grows. If the first
    // stack has two blend shapes, they become entries 1 and 2 with shapeOf 0, and the next stack
    // is entry 3.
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
        // Only presence is checked here; build() checks that it is a list. An empty list is
        // accepted and adds nothing.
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
