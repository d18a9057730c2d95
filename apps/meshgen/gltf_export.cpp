/*
 * Turns a list of placed meshes into the bytes of a .glb file or the text of an OBJ file. writeGlb
 * fills one glTF model: vertex data goes through addAccessor and images through addTexture, and
 * both append to the shared buffer 0 through addView. Parts of the model refer to each other by
 * index, so each part is pushed before its index is taken. writeObj shares none of this and writes
 * plain text with the transforms already applied.
 */
#include "gltf_export.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include <tiny_gltf.h>

#include "platform/files.h"
#include "platform/image_codec.h"

namespace meshgen {
namespace {

// Appends raw bytes to buffer 0, 4-byte aligned, and returns the new buffer view.
int addView(tinygltf::Model& m, const void* data, std::size_t bytes, int target) {
  // Buffer 0 must exist already. The padding is needed because an accessor's offset must be a
  // multiple of its component size, 4 bytes here: after 10 bytes the next view starts at 12.
  auto& buf = m.buffers[0].data;
  while (buf.size() % 4) buf.push_back(0);
  const std::size_t offset = buf.size();
  buf.resize(offset + bytes);
  std::memcpy(buf.data() + offset, data, bytes);
  tinygltf::BufferView v;
  v.buffer = 0;
  v.byteOffset = offset;
  v.byteLength = bytes;
  v.target = target;
  m.bufferViews.push_back(v);
  return static_cast<int>(m.bufferViews.size() - 1);
}

// The target alone picks the component type: indices are 32-bit unsigned integers, other data is
// floats. The data must be tightly packed, so 10 three-component vectors are read as 10 * 12 = 120
// bytes. mn and mx are given for positions, where glTF requires them.
int addAccessor(tinygltf::Model& m, const void* data, std::size_t count, int type, int components, int target,
                std::vector<double> mn = {}, std::vector<double> mx = {}) {
  const std::size_t elem =
      target == TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER ? 4 : 4 * static_cast<std::size_t>(components);
  tinygltf::Accessor a;
  a.bufferView = addView(m, data, count * elem, target);
  a.componentType = target == TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER ? TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT
                                                                   : TINYGLTF_COMPONENT_TYPE_FLOAT;
  a.count = count;
  a.type = type;
  a.minValues = std::move(mn);
  a.maxValues = std::move(mx);
  m.accessors.push_back(a);
  return static_cast<int>(m.accessors.size() - 1);
}

// Embeds the file's bytes as they are and returns the texture index, or -2 with the reason in
// error. The format comes from the content, not the file name, and a refused file adds nothing to
// the model.
int addTexture(tinygltf::Model& m, const std::string& file, std::string* error) {
  std::string why;
  auto bytes = engine::readFile(file, &why, std::size_t(1) << 30);
  if (!bytes) {
    if (error) *error = file + ": " + why;
    return -2;
  }
  const auto format = engine::detectImageFormat(*bytes);
  if (format == engine::ImageFormat::Unknown) {
    if (error) *error = file + ": not a PNG or JPEG image";
    return -2;
  }
  tinygltf::Image img;
  img.name = std::filesystem::path(file).filename().string();
  img.mimeType = format == engine::ImageFormat::Png ? "image/png" : "image/jpeg";
  // Target 0 leaves the view's target unset, since an image is neither vertex nor index data.
  img.bufferView = addView(m, bytes->data(), bytes->size(), 0);
  m.images.push_back(img);
  tinygltf::Sampler s;
  s.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
  s.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
  s.wrapS = s.wrapT = TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
  m.samplers.push_back(s);
  tinygltf::Texture t;
  t.source = static_cast<int>(m.images.size() - 1);
  t.sampler = static_cast<int>(m.samplers.size() - 1);
  m.textures.push_back(t);
  return static_cast<int>(m.textures.size() - 1);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> writeGlb(const std::vector<ExportStack>& stacks, std::string* error) {
  tinygltf::Model m;
  m.asset.version = "2.0";
  m.asset.generator = "Luxmere meshgen";
  m.buffers.emplace_back();
  m.extensionsUsed.push_back("KHR_materials_unlit");
  tinygltf::Scene scene;
  // Texture index by file name, so stacks that name the same file share one embedded copy.
  std::map<std::string, int> textures;
  for (const auto& s : stacks) {
    tinygltf::Node node;
    node.name = s.name;
    node.translation = {s.position.x, s.position.y, -s.position.z};
    // Mirroring z turns (x, y, z, w) into (-x, -y, z, w): a quarter turn about y, (0, 0.707, 0,
    // 0.707), becomes (0, -0.707, 0, 0.707).
    node.rotation = {-s.rotation.x, -s.rotation.y, s.rotation.z, s.rotation.w};
    node.scale = {s.scale.x, s.scale.y, s.scale.z};
    const engine::Mesh* mesh = s.mesh.get();
    // A stack without vertices or triangles still gets a node but no mesh, as glTF does not allow
    // an accessor with no elements.
    if (mesh && mesh->vertexCount() > 0 && mesh->triangleCount() > 0) {
      const std::size_t n = mesh->vertexCount();
      std::vector<float> pos(3 * n), nrm;
      std::vector<double> mn(3, 1e30), mx(3, -1e30);
      for (std::size_t i = 0; i < n; ++i) {
        const float p[3] = {mesh->vertices[i].x, mesh->vertices[i].y, -mesh->vertices[i].z};
        for (int k = 0; k < 3; ++k) {
          pos[3 * i + k] = p[k];
          // The bounds are taken after mirroring because they must match the stored values.
          mn[k] = std::min(mn[k], double(p[k]));
          mx[k] = std::max(mx[k], double(p[k]));
        }
      }
      tinygltf::Primitive prim;
      prim.mode = TINYGLTF_MODE_TRIANGLES;
      prim.attributes["POSITION"] =
          addAccessor(m, pos.data(), n, TINYGLTF_TYPE_VEC3, 3, TINYGLTF_TARGET_ARRAY_BUFFER, mn, mx);
      // Holds recomputed normals when the mesh lacks one per vertex, as the mesh itself is const.
      // It is declared outside the if because normals may point into it during the loop below.
      engine::Mesh withNormals;
      const std::vector<engine::Vec3>* normals = &mesh->normals;
      if (normals->size() != n) {
        withNormals.vertices = mesh->vertices;
        withNormals.triangles = mesh->triangles;
        withNormals.recalculateNormals();
        normals = &withNormals.normals;
      }
      nrm.resize(3 * n);
      for (std::size_t i = 0; i < n; ++i) {
        engine::Vec3 v = (*normals)[i];
        const float len = v.magnitude();
        v = len > 1e-12f ? v / len : engine::Vec3(0, 0, 1);  // unit length, as glTF requires
        nrm[3 * i] = v.x, nrm[3 * i + 1] = v.y, nrm[3 * i + 2] = -v.z;
      }
      prim.attributes["NORMAL"] = addAccessor(m, nrm.data(), n, TINYGLTF_TYPE_VEC3, 3, TINYGLTF_TARGET_ARRAY_BUFFER);
      const auto uv = mesh->uv(0);
      // Attributes of one primitive must have equal counts, so UVs that do not match the vertices
      // are left out; the colours below follow the same rule.
      if (uv.size() == n) {
        std::vector<float> t(2 * n);
        for (std::size_t i = 0; i < n; ++i) t[2 * i] = uv[i].x, t[2 * i + 1] = 1.0f - uv[i].y;  // glTF: v from the top
        prim.attributes["TEXCOORD_0"] =
            addAccessor(m, t.data(), n, TINYGLTF_TYPE_VEC2, 2, TINYGLTF_TARGET_ARRAY_BUFFER);
      }
      if (mesh->colors.size() == n) {
        std::vector<float> c(4 * n);
        for (std::size_t i = 0; i < n; ++i) {
          const engine::Color col = mesh->colors[i];
          const float v[4] = {col.r, col.g, col.b, col.a};
          for (int k = 0; k < 4; ++k) c[4 * i + k] = std::clamp(v[k], 0.0f, 1.0f);
        }
        prim.attributes["COLOR_0"] = addAccessor(m, c.data(), n, TINYGLTF_TYPE_VEC4, 4, TINYGLTF_TARGET_ARRAY_BUFFER);
      }
      std::vector<std::uint32_t> idx;
      idx.reserve(mesh->triangles.size());
      // The bound drops an incomplete last triangle: with 7 indices only t = 0 and t = 3 run.
      // Writing it as t + 2 also avoids the unsigned wrap that size() - 2 would give on an empty
      // list.
      for (std::size_t t = 0; t + 2 < mesh->triangles.size(); t += 3) {
        // Mirrored z: reversed winding keeps the front faces in front.
        idx.push_back(static_cast<std::uint32_t>(mesh->triangles[t]));
        idx.push_back(static_cast<std::uint32_t>(mesh->triangles[t + 2]));
        idx.push_back(static_cast<std::uint32_t>(mesh->triangles[t + 1]));
      }
      prim.indices =
          addAccessor(m, idx.data(), idx.size(), TINYGLTF_TYPE_SCALAR, 1, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
      // Blend shapes as morph targets: position (and normal) offsets, z mirrored like the vertices;
      // their names in the mesh's extras, as glTF tools expect them.
      std::vector<tinygltf::Value> targetNames;
      for (const auto& shape : mesh->blendShapes) {
        // A skipped shape adds neither a target nor a name, so targetNames stays in step with
        // prim.targets.
        if (shape.deltaVertices.size() != n) continue;
        std::vector<float> d(3 * n);
        std::vector<double> dmn(3, 1e30), dmx(3, -1e30);
        for (std::size_t i = 0; i < n; ++i) {
          const float v[3] = {shape.deltaVertices[i].x, shape.deltaVertices[i].y, -shape.deltaVertices[i].z};
          for (int k = 0; k < 3; ++k) {
            d[3 * i + k] = v[k];
            dmn[k] = std::min(dmn[k], double(v[k]));
            dmx[k] = std::max(dmx[k], double(v[k]));
          }
        }
        std::map<std::string, int> target;
        target["POSITION"] = addAccessor(m, d.data(), n, TINYGLTF_TYPE_VEC3, 3, TINYGLTF_TARGET_ARRAY_BUFFER, dmn, dmx);
        if (shape.deltaNormals.size() == n) {
          std::vector<float> dn(3 * n);
          for (std::size_t i = 0; i < n; ++i)
            dn[3 * i] = shape.deltaNormals[i].x, dn[3 * i + 1] = shape.deltaNormals[i].y,
                   dn[3 * i + 2] = -shape.deltaNormals[i].z;
          target["NORMAL"] = addAccessor(m, dn.data(), n, TINYGLTF_TYPE_VEC3, 3, TINYGLTF_TARGET_ARRAY_BUFFER);
        }
        prim.targets.push_back(std::move(target));
        targetNames.emplace_back(shape.name);
      }

      tinygltf::Material mat;
      mat.name = s.name;
      mat.doubleSided = true;
      // Viewers that do not know the unlit extension fall back on these values, a fully rough
      // non-metal. The extension is listed as used, not as required, so such viewers may still
      // load the file.
      mat.pbrMetallicRoughness.metallicFactor = 0;
      mat.pbrMetallicRoughness.roughnessFactor = 1;
      mat.extensions["KHR_materials_unlit"] = tinygltf::Value(tinygltf::Value::Object());
      if (!s.texture.empty()) {
        auto it = textures.find(s.texture);
        int tex = it != textures.end() ? it->second : addTexture(m, s.texture, error);
        // One texture that fails ends the whole export; addTexture has set the error.
        if (tex < 0) return std::nullopt;
        textures[s.texture] = tex;
        mat.pbrMetallicRoughness.baseColorTexture.index = tex;
        if (s.cutout) {
          mat.alphaMode = "MASK";
          mat.alphaCutoff = 0.5;
        }
      }
      m.materials.push_back(mat);
      prim.material = static_cast<int>(m.materials.size() - 1);
      tinygltf::Mesh gm;
      gm.name = s.name;
      if (!targetNames.empty()) {
        // One zero weight per target, so the mesh appears in its base shape until a weight is
        // changed.
        gm.weights.assign(targetNames.size(), 0.0);
        tinygltf::Value::Object extras;
        extras["targetNames"] = tinygltf::Value(targetNames);
        gm.extras = tinygltf::Value(extras);
      }
      gm.primitives.push_back(prim);
      m.meshes.push_back(gm);
      node.mesh = static_cast<int>(m.meshes.size() - 1);
    }
    m.nodes.push_back(node);
    scene.nodes.push_back(static_cast<int>(m.nodes.size() - 1));
  }
  m.scenes.push_back(scene);
  m.defaultScene = 0;
  // Without geometry the buffer is dropped, as glTF does not allow one of length 0. Otherwise its
  // end is padded to the 4-byte multiple that a GLB chunk needs.
  if (m.buffers[0].data.empty()) m.buffers.clear();
  while (!m.buffers.empty() && m.buffers[0].data.size() % 4) m.buffers[0].data.push_back(0);
  std::ostringstream out;
  tinygltf::TinyGLTF writer;
  if (!writer.WriteGltfSceneToStream(&m, out, false, true)) {
    if (error) *error = "the glTF writer failed";
    return std::nullopt;
  }
  const std::string bytes = out.str();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// OBJ has no node transforms, so each vertex is written with its stack's transform applied.
// Normals, colours and blend shapes are not written, and stacks without vertices are skipped.
std::string writeObj(const std::vector<ExportStack>& stacks) {
  std::ostringstream o;
  o << "# Luxmere meshgen\n";
  // OBJ indices start at 1 and run on through the whole file. UVs need their own counter because
  // stacks without them add v lines but no vt lines.
  std::size_t base = 1, uvBase = 1;
  for (const auto& s : stacks) {
    if (!s.mesh || s.mesh->vertexCount() == 0) continue;
    const engine::Mat4 m = engine::Mat4::trs(s.position, s.rotation, s.scale);
    o << "o " << s.name << "\n";
    const auto uv = s.mesh->uv(0);
    for (const auto& v : s.mesh->vertices) {
      const engine::Vec3 p = m.multiplyPoint3x4(v);
      o << "v " << p.x << " " << p.y << " " << -p.z << "\n";
    }
    const bool hasUv = uv.size() == s.mesh->vertexCount();
    if (hasUv)
      for (const auto& t : uv) o << "vt " << t.x << " " << t.y << "\n";
    for (std::size_t t = 0; t + 2 < s.mesh->triangles.size(); t += 3) {
      const std::size_t a = base + s.mesh->triangles[t], b = base + s.mesh->triangles[t + 2],
                        c = base + s.mesh->triangles[t + 1];
      if (hasUv) {
        // Turns a vertex index into a UV index. After a first stack of 4 vertices without UVs,
        // base is 5 and uvBase is 1: the shift of -4 wraps as an unsigned number, and adding it to
        // 5 wraps back to 1.
        const std::size_t shift = uvBase - base;
        o << "f " << a << "/" << a + shift << " " << b << "/" << b + shift << " " << c << "/" << c + shift << "\n";
      } else {
        o << "f " << a << " " << b << " " << c << "\n";
      }
    }
    base += s.mesh->vertexCount();
    if (hasUv) uvBase += s.mesh->vertexCount();
  }
  return o.str();
}

}  // namespace meshgen
