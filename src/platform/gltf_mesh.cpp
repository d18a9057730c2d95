/*
 * Turns glTF bytes into engine meshes, either one mesh by index or the mesh-carrying root nodes of
 * a scene. Both entry points parse the file with tinygltf, check the declared sizes against
 * GltfBudget, and only then let meshOf copy vertices and triangles. File access by the parser goes
 * through callbacks that resolve names against the ContentFolder. The parsed model is local to
 * each call, so results hold their own copies. Failures travel up as a reason string, and one bad
 * part fails the whole load.
 */
#include "platform/gltf_mesh.h"

#include <algorithm>
#include <cstring>

// tinygltf is compiled here, without its own image decoding (stb): textures come from the engine's
// codecs, and image bytes inside glTF files are never decoded.
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#include <tiny_gltf.h>

namespace engine {
namespace {

// Passed to tinygltf as the callbacks' untyped user pointer. It borrows the folder, and parseModel
// keeps it on its stack for as long as the loader runs. References inside the file are resolved
// relative to baseDir.
struct FsContext {
  const ContentFolder* folder;
  std::string baseDir;
};

// Resolves the name first, so a reference the folder rejects is reported as absent rather than
// looked up on disk.
bool fileExists(const std::string& name, void* user) {
  auto* ctx = static_cast<FsContext*>(user);
  auto r = ctx->folder->resolve(ctx->baseDir, name, nullptr);
  return r && ctx->folder->exists(*r);
}

// Returns the name unchanged, so nothing in it is expanded before the folder's path rule sees it.
std::string expand(const std::string& name, void*) { return name; }

// Appends its reason to err instead of replacing it, because tinygltf collects messages from
// several steps in that one string.
bool readWhole(std::vector<unsigned char>* out, std::string* err, const std::string& name, void* user) {
  auto* ctx = static_cast<FsContext*>(user);
  // tinygltf joins its base folder in front; the base handed to it is empty, so the name is the
  // file's own relative reference.
  std::string why;
  auto r = ctx->folder->resolve(ctx->baseDir, name, &why);
  if (!r) {
    if (err) *err += why;
    return false;
  }
  auto bytes = ctx->folder->read(*r, &why);
  if (!bytes) {
    if (err) *err += why;
    return false;
  }
  *out = std::move(*bytes);
  return true;
}

// Loading needs no writes, but the callback set has a slot for them, so this one refuses.
bool writeWhole(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  if (err) *err += "writing is not allowed";
  return false;
}

// Reports success without touching the image, so parsing goes on. The encoded bytes stay in their
// buffer, where imageBytes finds them later through the buffer view.
bool skipImage(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
  return true;
}

// Reads component `c` of element `i` of an accessor as float (floats and normalised integers).
bool readFloats(const tinygltf::Model& m, const tinygltf::Accessor& a, int comps, std::vector<float>& out) {
  // tinygltf marks a missing reference with -1, so both ends of the range are tested before
  // indexing.
  if (a.bufferView < 0 || a.bufferView >= static_cast<int>(m.bufferViews.size())) return false;
  // Only 32-bit float components are accepted; any other encoding makes the read fail.
  if (a.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT) return false;
  const auto& view = m.bufferViews[a.bufferView];
  if (view.buffer < 0 || view.buffer >= static_cast<int>(m.buffers.size())) return false;
  const auto& buf = m.buffers[view.buffer].data;
  // A byteStride of 0 means tightly packed elements: 12 bytes for three floats. Interleaved data
  // gives its own stride, such as 24 for a position followed by a normal.
  const std::size_t stride = view.byteStride ? view.byteStride : sizeof(float) * comps;
  const std::size_t start = view.byteOffset + a.byteOffset;
  // An empty accessor succeeds and leaves `out` untouched, which callers passing a fresh vector
  // see as empty.
  if (a.count == 0) return true;
  // Counts and offsets come from the file: bounded first, so the arithmetic below cannot wrap.
  if (a.count > buf.size() || stride > buf.size() || start > buf.size()) return false;
  // One past the last byte read. The final element adds its own size, not a full stride: with
  // start 12, stride 24, count 3 and three floats this is 12 + 48 + 12 = 72.
  const std::size_t last = start + stride * (a.count - 1) + sizeof(float) * comps;
  // The data must end inside both the buffer and its view, so an accessor cannot run on into a
  // neighbouring view.
  if (last > buf.size() || last > view.byteOffset + view.byteLength) return false;
  out.resize(a.count * comps);
  for (std::size_t i = 0; i < a.count; ++i)
    std::memcpy(&out[i * comps], &buf[start + i * stride], sizeof(float) * comps);
  return true;
}

// Widens 8, 16 or 32-bit indices to 32 bits, with the same bounds rules as readFloats. Signed and
// float component types are refused. Whether an index names an existing vertex is checked by
// meshOf.
bool readIndices(const tinygltf::Model& m, const tinygltf::Accessor& a, std::vector<std::uint32_t>& out) {
  if (a.bufferView < 0 || a.bufferView >= static_cast<int>(m.bufferViews.size())) return false;
  const auto& view = m.bufferViews[a.bufferView];
  if (view.buffer < 0 || view.buffer >= static_cast<int>(m.buffers.size())) return false;
  const auto& buf = m.buffers[view.buffer].data;
  std::size_t size = 0;
  switch (a.componentType) {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: size = 1; break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: size = 2; break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: size = 4; break;
    default: return false;
  }
  const std::size_t stride = view.byteStride ? view.byteStride : size;
  const std::size_t start = view.byteOffset + a.byteOffset;
  if (a.count == 0) return true;
  if (a.count > buf.size() || stride > buf.size() || start > buf.size()) return false;
  // For six 16-bit indices packed from byte 36 this is 36 + 10 + 2 = 48.
  const std::size_t last = start + stride * (a.count - 1) + size;
  if (last > buf.size() || last > view.byteOffset + view.byteLength) return false;
  out.resize(a.count);
  for (std::size_t i = 0; i < a.count; ++i) {
    // Cleared for each element, because the copy fills only the low `size` bytes and the rest must
    // be zero.
    std::uint32_t v = 0;
    std::memcpy(&v, &buf[start + i * stride], size);  // little-endian files on little-endian hosts
    out[i] = v;
  }
  return true;
}

// Reads and parses the file; false with a reason in `why`.
bool parseModel(const ContentFolder& folder, const std::string& resolved, tinygltf::Model& model, std::string& why) {
  auto bytes = folder.read(resolved, &why);
  if (!bytes) return false;
  // The loader takes the length as an unsigned int, so a longer file would have its size cut by
  // the cast below.
  if (bytes->size() > 0xffffffffu) {
    why = "file too large";
    return false;
  }
  FsContext ctx{&folder, ContentFolder::folderOf(resolved)};
  tinygltf::TinyGLTF loader;
  loader.SetFsCallbacks(tinygltf::FsCallbacks{&fileExists, &expand, &readWhole, &writeWhole, &ctx});
  loader.SetImageLoader(&skipImage, nullptr);
  std::string err, warn;
  // The first four bytes choose the parser, not the file extension, so a binary file named .gltf
  // still loads.
  const bool binary = bytes->size() >= 4 && std::memcmp(bytes->data(), "glTF", 4) == 0;
  const auto n = static_cast<unsigned int>(bytes->size());
  const bool ok =
      binary ? loader.LoadBinaryFromMemory(&model, &err, &warn, bytes->data(), n, "")
             : loader.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char*>(bytes->data()), n, "");
  // A failed parse can leave err empty, so a fallback word keeps the reason readable.
  if (!ok) why = "not a valid glTF file: " + (err.empty() ? std::string("unreadable") : err);
  return ok;
}

// The triangles of every primitive of mesh `meshIndex`; with `mirrorZ` z is negated and the
// winding reversed (right-handed file to the engine's left-handed axes).
std::shared_ptr<Mesh> meshOf(const tinygltf::Model& model, int meshIndex, bool mirrorZ, std::string& why) {
  auto fail = [&](std::string reason) -> std::shared_ptr<Mesh> {
    why = std::move(reason);
    return nullptr;
  };
  // loadGltfMesh passes its caller's index straight through, and withinBudget skips bad ones, so
  // the range is enforced here.
  if (meshIndex < 0 || meshIndex >= static_cast<int>(model.meshes.size()))
    return fail("the file has " + std::to_string(model.meshes.size()) + " mesh(es), no mesh " +
                std::to_string(meshIndex));
  const float zs = mirrorZ ? -1.0f : 1.0f;
  auto mesh = std::make_shared<Mesh>();
  mesh->name = model.meshes[meshIndex].name;
  std::vector<Vec2> uvs;
  bool anyUv = false, anyColor = false;
  // Morph targets become blend shapes, named by the mesh's "targetNames" extras (else "shape N").
  const auto& gm = model.meshes[meshIndex];
  // Primitives may have different numbers of morph targets. The largest number, capped at 64, sets
  // the blend shapes of the merged mesh; targets past the cap are dropped without an error.
  std::size_t targetCount = 0;
  for (const auto& prim : gm.primitives) targetCount = std::max(targetCount, prim.targets.size());
  targetCount = std::min<std::size_t>(targetCount, 64);
  mesh->blendShapes.resize(targetCount);
  // Value::Get asserts on anything but an object, and a file's extras may be anything.
  static const tinygltf::Value kNone;
  const tinygltf::Value& names =
      gm.extras.IsObject() && gm.extras.Has("targetNames") ? gm.extras.Get("targetNames") : kNone;
  for (std::size_t t = 0; t < targetCount; ++t) {
    // Each name is tested on its own, so a short or mixed list still works: with names ["smile",
    // 5] and three targets the shapes are "smile", "shape 1" and "shape 2".
    const bool named = names.IsArray() && t < names.ArrayLen() && names.Get(static_cast<int>(t)).IsString();
    mesh->blendShapes[t].name =
        named ? names.Get(static_cast<int>(t)).Get<std::string>() : "shape " + std::to_string(t);
  }
  for (const auto& prim : gm.primitives) {
    // Points, lines, strips and fans are skipped without an error. A mode of -1 counts as
    // triangles.
    if (prim.mode != TINYGLTF_MODE_TRIANGLES && prim.mode != -1) continue;
    const auto pos = prim.attributes.find("POSITION");
    if (pos == prim.attributes.end() || pos->second < 0 || pos->second >= static_cast<int>(model.accessors.size()))
      return fail("a primitive without positions");
    std::vector<float> p, nrm, uv, col;
    if (!readFloats(model, model.accessors[pos->second], 3, p)) return fail("positions out of their buffer");
    // The positions fix the vertex count of the primitive, and every other attribute read below
    // has to match it.
    const std::size_t count = p.size() / 3;
    auto attr = [&](const char* name, int comps, std::vector<float>& out) {
      const auto it = prim.attributes.find(name);
      // A missing attribute is not an error: `out` stays empty, and the vertex loop takes empty to
      // mean "use the default".
      if (it == prim.attributes.end()) return true;
      if (it->second < 0 || it->second >= static_cast<int>(model.accessors.size())) return false;
      // The equal count is what lets the loops below index all the arrays with the same i.
      return readFloats(model, model.accessors[it->second], comps, out) && out.size() / comps == count;
    };
    if (!attr("NORMAL", 3, nrm)) return fail("normals out of their buffer");
    if (!attr("TEXCOORD_0", 2, uv)) return fail("texture coordinates out of their buffer");
    // Colours are read only for loadGltfNodes, which passes mirrorZ. The read is the last term of
    // the condition, so it runs, and can fail, only for a float RGBA accessor.
    if (mirrorZ) {
      // Colours as float RGBA (other encodings are left white).
      const auto it = prim.attributes.find("COLOR_0");
      if (it != prim.attributes.end() && it->second >= 0 && it->second < static_cast<int>(model.accessors.size()) &&
          model.accessors[it->second].type == TINYGLTF_TYPE_VEC4 &&
          model.accessors[it->second].componentType == TINYGLTF_COMPONENT_TYPE_FLOAT && !attr("COLOR_0", 4, col))
        return fail("colours out of their buffer");
    }
    // Vertices already added by earlier primitives. The file numbers each primitive's vertices
    // from 0, so its indices are shifted by this: after a primitive of 4 vertices, index 2 becomes
    // 6.
    const std::size_t base = mesh->vertices.size();
    for (std::size_t i = 0; i < count; ++i) {
      mesh->vertices.emplace_back(p[i * 3], p[i * 3 + 1], zs * p[i * 3 + 2]);
      // A primitive without normals still adds one zero vector per vertex, which keeps the normals
      // parallel to the vertices.
      mesh->normals.push_back(nrm.empty() ? Vec3::zero() : Vec3(nrm[i * 3], nrm[i * 3 + 1], zs * nrm[i * 3 + 2]));
      // glTF puts v = 0 at the image's top; the engine's textures have row 0 at the bottom.
      uvs.push_back(uv.empty() ? Vec2(0, 0) : Vec2(uv[i * 2], 1.0f - uv[i * 2 + 1]));
      anyUv = anyUv || !uv.empty();
      // The first coloured primitive gets here with i = 0, so the fill is exactly `base` long. If
      // 100 plain vertices came before, 100 whites are added, and from then on each vertex pushes
      // one colour.
      if (!col.empty()) {
        // Earlier primitives without colours stay white.
        if (!anyColor) mesh->colors.assign(base + i, Color(1, 1, 1, 1));
        anyColor = true;
      }
      if (anyColor)
        mesh->colors.push_back(col.empty() ? Color(1, 1, 1, 1)
                                           : Color(col[i * 4], col[i * 4 + 1], col[i * 4 + 2], col[i * 4 + 3]));
    }
    // Runs over the mesh-wide target count, not this primitive's own, so that every shape ends up
    // with one delta per vertex. A primitive lacking target t adds zeros, which leave its vertices
    // still.
    for (std::size_t t = 0; t < targetCount; ++t) {
      std::vector<float> dp, dn;
      if (t < prim.targets.size()) {
        auto delta = [&](const char* name, std::vector<float>& out) {
          const auto it = prim.targets[t].find(name);
          if (it == prim.targets[t].end()) return true;
          if (it->second < 0 || it->second >= static_cast<int>(model.accessors.size())) return false;
          return readFloats(model, model.accessors[it->second], 3, out) && out.size() / 3 == count;
        };
        if (!delta("POSITION", dp) || !delta("NORMAL", dn)) return fail("a morph target out of its buffer");
      }
      BlendShape& shape = mesh->blendShapes[t];
      for (std::size_t i = 0; i < count; ++i) {
        // Deltas are directions in the same axes as the positions, so z changes sign with them.
        shape.deltaVertices.push_back(dp.empty() ? Vec3::zero() : Vec3(dp[i * 3], dp[i * 3 + 1], zs * dp[i * 3 + 2]));
        shape.deltaNormals.push_back(dn.empty() ? Vec3::zero() : Vec3(dn[i * 3], dn[i * 3 + 1], zs * dn[i * 3 + 2]));
      }
    }
    std::vector<std::uint32_t> idx;
    if (prim.indices >= 0) {
      if (prim.indices >= static_cast<int>(model.accessors.size()) ||
          !readIndices(model, model.accessors[prim.indices], idx))
        return fail("indices out of their buffer");
    } else {
      // Without an index accessor the vertices are taken in order, each three in a row making a
      // triangle.
      for (std::size_t i = 0; i < count; ++i) idx.push_back(static_cast<std::uint32_t>(i));
    }
    if (idx.size() % 3 != 0) return fail("a triangle list whose length is not a multiple of 3");
    // Tested against this primitive's own count, before `base` is added; afterwards a bad index
    // could land on another primitive's vertex.
    for (std::uint32_t i : idx)
      if (i >= count) return fail("an index beyond the primitive's vertices");
    // Negating z turns each triangle inside out, so its last two corners are swapped to make it
    // face outward again. With base 4, the triangle 0, 1, 2 becomes 4, 6, 5 when mirrored and 4,
    // 5, 6 otherwise.
    for (std::size_t t = 0; t < idx.size(); t += 3) {
      mesh->triangles.push_back(static_cast<int>(base + idx[t]));
      mesh->triangles.push_back(static_cast<int>(base + idx[mirrorZ ? t + 2 : t + 1]));
      mesh->triangles.push_back(static_cast<int>(base + idx[mirrorZ ? t + 1 : t + 2]));
    }
  }
  // Set only if some primitive had texture coordinates; the vertices of the others then hold (0,
  // 0).
  if (anyUv) mesh->setUv(0, uvs);
  mesh->recalculateBounds();
  return mesh;
}

// The cost of building `meshes` (one entry per copy), checked against the budget; false with a
// reason when it is over.
bool withinBudget(const tinygltf::Model& model, const std::vector<int>& meshes, std::string& why) {
  // Sums the counts the accessors declare, without reading any buffer. A mesh used by several
  // nodes is listed, and counted, once for each: 200,000 vertices under seven nodes make
  // 1,400,000, over the limit of 1,200,000.
  std::uint64_t primitives = 0, vertices = 0, indices = 0;
  auto count = [&](int accessor) -> std::uint64_t {
    if (accessor < 0 || accessor >= static_cast<int>(model.accessors.size())) return 0;
    // A declared count can be any number from the file. Capping it at 2^40 keeps the verdict,
    // since that is far over the limits, and leaves room for some 16 million such counts in a
    // 64-bit sum.
    return std::min<std::uint64_t>(model.accessors[accessor].count, std::uint64_t(1) << 40);
  };
  for (int mi : meshes) {
    // Bad mesh indices cost nothing here and are refused later, when the mesh is built.
    if (mi < 0 || mi >= static_cast<int>(model.meshes.size())) continue;
    for (const auto& prim : model.meshes[mi].primitives) {
      ++primitives;
      const auto pos = prim.attributes.find("POSITION");
      const std::uint64_t v = pos == prim.attributes.end() ? 0 : count(pos->second);
      vertices += v;
      // A primitive without indices gets one generated per vertex, so it is charged its vertex
      // count.
      indices += prim.indices >= 0 ? count(prim.indices) : v;
    }
    // Checked after each mesh, so a long list stops at the first one that passes a limit. Reaching
    // a limit exactly is allowed.
    if (primitives > GltfBudget::kMaxPrimitives) {
      why = "more than " + std::to_string(GltfBudget::kMaxPrimitives) + " primitives to build (at most " +
            std::to_string(GltfBudget::kMaxPrimitives) + ")";
      return false;
    }
    if (vertices > GltfBudget::kMaxVertices || indices > GltfBudget::kMaxIndices) {
      why = "more than " + std::to_string(GltfBudget::kMaxVertices) + " vertices or " +
            std::to_string(GltfBudget::kMaxIndices) + " indices to build (counting every node's copy)";
      return false;
    }
  }
  return true;
}

// The bytes of image `index` (embedded through a buffer view, or as a data URI tinygltf decoded).
bool imageBytes(const tinygltf::Model& m, int index, GltfNode& out, std::string& why) {
  // A texture without a source has index -1 and fails here too.
  if (index < 0 || index >= static_cast<int>(m.images.size())) {
    why = "no image " + std::to_string(index);
    return false;
  }
  const auto& img = m.images[index];
  out.imageMime = img.mimeType;
  // Only an image held in a buffer view can be copied out.
  if (img.bufferView < 0) {
    why = "image " + std::to_string(index) + " is not embedded";
    return false;
  }
  if (img.bufferView >= static_cast<int>(m.bufferViews.size())) {
    why = "image " + std::to_string(index) + " names a missing buffer view";
    return false;
  }
  const auto& view = m.bufferViews[img.bufferView];
  if (view.buffer < 0 || view.buffer >= static_cast<int>(m.buffers.size())) {
    why = "image " + std::to_string(index) + " names a missing buffer";
    return false;
  }
  const auto& buf = m.buffers[view.buffer].data;
  // Compares the length with what is left after the offset, as offset + length could wrap. For a
  // buffer of 100 bytes, offset 90 and length 20, 20 is more than 10 and the image is refused.
  if (view.byteOffset > buf.size() || view.byteLength > buf.size() - view.byteOffset) {
    why = "image " + std::to_string(index) + " out of its buffer";
    return false;
  }
  out.image.assign(buf.begin() + static_cast<std::ptrdiff_t>(view.byteOffset),
                   buf.begin() + static_cast<std::ptrdiff_t>(view.byteOffset + view.byteLength));
  return true;
}

}  // namespace

// Keeps the file's own axes and winding and reads no vertex colours, unlike loadGltfNodes. `error`
// is written only on failure.
std::shared_ptr<Mesh> loadGltfMesh(const ContentFolder& folder, const std::string& resolved, int meshIndex,
                                   std::string* error) {
  std::string why;
  tinygltf::Model model;
  std::shared_ptr<Mesh> mesh;
  if (parseModel(folder, resolved, model, why) && withinBudget(model, {meshIndex}, why))
    mesh = meshOf(model, meshIndex, false, why);
  if (!mesh && error) *error = why;
  return mesh;
}

std::optional<std::vector<GltfNode>> loadGltfNodes(const ContentFolder& folder, const std::string& resolved,
                                                   std::string* error) {
  std::string why;
  auto fail = [&](std::string reason) -> std::optional<std::vector<GltfNode>> {
    if (error) *error = std::move(reason);
    return std::nullopt;
  };
  tinygltf::Model model;
  if (!parseModel(folder, resolved, model, why)) return fail(why);
  if (model.scenes.empty()) return fail("the file has no scene");
  // tinygltf leaves defaultScene at -1 when the file names none, and the first scene is then used.
  const int sceneIndex = model.defaultScene >= 0 ? model.defaultScene : 0;
  if (sceneIndex >= static_cast<int>(model.scenes.size())) return fail("no scene " + std::to_string(sceneIndex));
  const auto& roots = model.scenes[sceneIndex].nodes;
  if (roots.size() > GltfBudget::kMaxNodes)
    return fail("the scene has " + std::to_string(roots.size()) + " nodes (at most " +
                std::to_string(GltfBudget::kMaxNodes) + ")");
  // Gathers one entry per root that has a mesh, repeats included, so the whole cost is known
  // before anything is built. Bad node numbers are passed over here and refused in the loop below.
  std::vector<int> meshes;
  for (int ni : roots)
    if (ni >= 0 && ni < static_cast<int>(model.nodes.size()) && model.nodes[ni].mesh >= 0)
      meshes.push_back(model.nodes[ni].mesh);
  if (!withinBudget(model, meshes, why)) return fail(why);
  std::vector<GltfNode> out;
  for (int ni : roots) {
    if (ni < 0 || ni >= static_cast<int>(model.nodes.size())) return fail("no node " + std::to_string(ni));
    const auto& n = model.nodes[ni];
    // Roots without a mesh, such as cameras or plain groups, are left out. A scene holding only
    // these gives an empty list, not a failure.
    if (n.mesh < 0) continue;
    GltfNode g;
    g.name = n.name.empty() ? "node " + std::to_string(ni) : n.name;
    // tinygltf leaves these arrays empty when the file omits them, so the size tests keep the
    // GltfNode defaults.
    if (n.translation.size() == 3)
      g.position = Vec3(static_cast<float>(n.translation[0]), static_cast<float>(n.translation[1]),
                        -static_cast<float>(n.translation[2]));
    // Mirroring z reverses turns about x and y but not those about z, so x and y are negated. A
    // turn about y, (0, s, 0, c), becomes (0, -s, 0, c), while (0, 0, s, c) stays as it is.
    if (n.rotation.size() == 4)
      g.rotation = Quat(-static_cast<float>(n.rotation[0]), -static_cast<float>(n.rotation[1]),
                        static_cast<float>(n.rotation[2]), static_cast<float>(n.rotation[3]));
    // Scale factors act along each axis separately, so mirroring z does not change them.
    if (n.scale.size() == 3)
      g.scale = Vec3(static_cast<float>(n.scale[0]), static_cast<float>(n.scale[1]), static_cast<float>(n.scale[2]));
    // Each node gets a mesh of its own, even when several nodes name the same one; the budget
    // counted them that way.
    g.mesh = meshOf(model, n.mesh, true, why);
    if (!g.mesh) return fail("node '" + g.name + "': " + why);
    const auto& prims = model.meshes[n.mesh].primitives;
    // The primitives were merged into one mesh, so the first one's material stands for the whole
    // node. With -1 the node keeps its default colour and has no image.
    const int matIndex = prims.empty() ? -1 : prims.front().material;
    if (matIndex >= static_cast<int>(model.materials.size()))
      return fail("node '" + g.name + "': no material " + std::to_string(matIndex));
    if (matIndex >= 0) {
      const auto& mat = model.materials[matIndex];
      const auto& f = mat.pbrMetallicRoughness.baseColorFactor;
      if (f.size() == 4)
        g.color = Color(static_cast<float>(f[0]), static_cast<float>(f[1]), static_cast<float>(f[2]),
                        static_cast<float>(f[3]));
      g.alphaMask = mat.alphaMode == "MASK";
      g.alphaCutoff = static_cast<float>(mat.alphaCutoff);
      const int tex = mat.pbrMetallicRoughness.baseColorTexture.index;
      if (tex >= static_cast<int>(model.textures.size()))
        return fail("node '" + g.name + "': no texture " + std::to_string(tex));
      if (tex >= 0 && !imageBytes(model, model.textures[tex].source, g, why))
        return fail("node '" + g.name + "': " + why);
    }
    out.push_back(std::move(g));
  }
  return out;
}

}  // namespace engine
