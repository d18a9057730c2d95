#include "platform/gltf_mesh.h"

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

struct FsContext {
  const ContentFolder* folder;
  std::string baseDir;
};

bool fileExists(const std::string& name, void* user) {
  auto* ctx = static_cast<FsContext*>(user);
  auto r = ctx->folder->resolve(ctx->baseDir, name, nullptr);
  return r && ctx->folder->exists(*r);
}

std::string expand(const std::string& name, void*) { return name; }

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

bool writeWhole(std::string* err, const std::string&, const std::vector<unsigned char>&, void*) {
  if (err) *err += "writing is not allowed";
  return false;
}

bool skipImage(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
  return true;
}

// Reads component `c` of element `i` of an accessor as float (floats and normalised integers).
bool readFloats(const tinygltf::Model& m, const tinygltf::Accessor& a, int comps, std::vector<float>& out) {
  if (a.bufferView < 0 || a.bufferView >= static_cast<int>(m.bufferViews.size())) return false;
  if (a.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT) return false;
  const auto& view = m.bufferViews[a.bufferView];
  if (view.buffer < 0 || view.buffer >= static_cast<int>(m.buffers.size())) return false;
  const auto& buf = m.buffers[view.buffer].data;
  const std::size_t stride = view.byteStride ? view.byteStride : sizeof(float) * comps;
  const std::size_t start = view.byteOffset + a.byteOffset;
  if (a.count == 0) return true;
  // Counts and offsets come from the file: bounded first, so the arithmetic below cannot wrap.
  if (a.count > buf.size() || stride > buf.size() || start > buf.size()) return false;
  const std::size_t last = start + stride * (a.count - 1) + sizeof(float) * comps;
  if (last > buf.size() || last > view.byteOffset + view.byteLength) return false;
  out.resize(a.count * comps);
  for (std::size_t i = 0; i < a.count; ++i)
    std::memcpy(&out[i * comps], &buf[start + i * stride], sizeof(float) * comps);
  return true;
}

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
  const std::size_t last = start + stride * (a.count - 1) + size;
  if (last > buf.size() || last > view.byteOffset + view.byteLength) return false;
  out.resize(a.count);
  for (std::size_t i = 0; i < a.count; ++i) {
    std::uint32_t v = 0;
    std::memcpy(&v, &buf[start + i * stride], size);  // little-endian files on little-endian hosts
    out[i] = v;
  }
  return true;
}

}  // namespace

std::shared_ptr<Mesh> loadGltfMesh(const ContentFolder& folder, const std::string& resolved, int meshIndex,
                                   std::string* error) {
  auto fail = [&](std::string why) -> std::shared_ptr<Mesh> {
    if (error) *error = std::move(why);
    return nullptr;
  };
  std::string why;
  auto bytes = folder.read(resolved, &why);
  if (!bytes) return fail(why);
  FsContext ctx{&folder, ContentFolder::folderOf(resolved)};
  tinygltf::TinyGLTF loader;
  loader.SetFsCallbacks(tinygltf::FsCallbacks{&fileExists, &expand, &readWhole, &writeWhole, &ctx});
  loader.SetImageLoader(&skipImage, nullptr);
  tinygltf::Model model;
  std::string err, warn;
  const bool binary = bytes->size() >= 4 && std::memcmp(bytes->data(), "glTF", 4) == 0;
  if (bytes->size() > 0xffffffffu) return fail("file too large");
  const auto n = static_cast<unsigned int>(bytes->size());
  const bool ok =
      binary ? loader.LoadBinaryFromMemory(&model, &err, &warn, bytes->data(), n, "")
             : loader.LoadASCIIFromString(&model, &err, &warn, reinterpret_cast<const char*>(bytes->data()), n, "");
  if (!ok) return fail("not a valid glTF file: " + (err.empty() ? std::string("unreadable") : err));
  if (meshIndex < 0 || meshIndex >= static_cast<int>(model.meshes.size()))
    return fail("the file has " + std::to_string(model.meshes.size()) + " mesh(es), no mesh " +
                std::to_string(meshIndex));
  auto mesh = std::make_shared<Mesh>();
  mesh->name = model.meshes[meshIndex].name;
  std::vector<Vec2> uvs;
  bool anyUv = false;
  for (const auto& prim : model.meshes[meshIndex].primitives) {
    if (prim.mode != TINYGLTF_MODE_TRIANGLES && prim.mode != -1) continue;
    const auto pos = prim.attributes.find("POSITION");
    if (pos == prim.attributes.end() || pos->second < 0 || pos->second >= static_cast<int>(model.accessors.size()))
      return fail("a primitive without positions");
    std::vector<float> p, nrm, uv;
    if (!readFloats(model, model.accessors[pos->second], 3, p)) return fail("positions out of their buffer");
    const std::size_t count = p.size() / 3;
    auto attr = [&](const char* name, int comps, std::vector<float>& out) {
      const auto it = prim.attributes.find(name);
      if (it == prim.attributes.end()) return true;
      if (it->second < 0 || it->second >= static_cast<int>(model.accessors.size())) return false;
      return readFloats(model, model.accessors[it->second], comps, out) && out.size() / comps == count;
    };
    if (!attr("NORMAL", 3, nrm)) return fail("normals out of their buffer");
    if (!attr("TEXCOORD_0", 2, uv)) return fail("texture coordinates out of their buffer");
    const std::size_t base = mesh->vertices.size();
    for (std::size_t i = 0; i < count; ++i) {
      mesh->vertices.emplace_back(p[i * 3], p[i * 3 + 1], p[i * 3 + 2]);
      mesh->normals.push_back(nrm.empty() ? Vec3::zero() : Vec3(nrm[i * 3], nrm[i * 3 + 1], nrm[i * 3 + 2]));
      // glTF puts v = 0 at the image's top; the engine's textures have row 0 at the bottom.
      uvs.push_back(uv.empty() ? Vec2(0, 0) : Vec2(uv[i * 2], 1.0f - uv[i * 2 + 1]));
      anyUv = anyUv || !uv.empty();
    }
    std::vector<std::uint32_t> idx;
    if (prim.indices >= 0) {
      if (prim.indices >= static_cast<int>(model.accessors.size()) ||
          !readIndices(model, model.accessors[prim.indices], idx))
        return fail("indices out of their buffer");
    } else {
      for (std::size_t i = 0; i < count; ++i) idx.push_back(static_cast<std::uint32_t>(i));
    }
    if (idx.size() % 3 != 0) return fail("a triangle list whose length is not a multiple of 3");
    for (std::uint32_t i : idx) {
      if (i >= count) return fail("an index beyond the primitive's vertices");
      mesh->triangles.push_back(static_cast<int>(base + i));
    }
  }
  if (anyUv) mesh->setUv(0, uvs);
  mesh->recalculateBounds();
  return mesh;
}

}  // namespace engine
