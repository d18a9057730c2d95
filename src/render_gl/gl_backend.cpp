/*
 * Draws the engine's meshes, texts, lines and immediate batches with OpenGL. For meshes, textures
 * and texts, creating or updating records a pointer and marks the slot dirty; mesh(), text() and
 * texture() upload when a draw first needs the data. A frame runs beginFrame, then drawCamera for
 * each camera, which fills the views that drawImmediate reuses, then endFrame, which publishes the
 * counters. Programs are cached by name, and setState mirrors GL state to skip redundant calls.
 * The scratch buffers are shared between these steps, so their contents last until the next fill.
 * The GL context must be current throughout.
 */
#include "render_gl/gl_backend.h"

#include <algorithm>
#include <cmath>

#include "platform/camera.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/mesh.h"
#include "platform/quads.h"
#include "platform/renderer.h"
#include "platform/stereo.h"
#include "platform/text_mesh.h"
#include "platform/texture.h"
#include "render_gl/gl.h"
#include "render_gl/gl_platform.h"

namespace render_gl {
namespace {

constexpr int kFloatsPerVertex = 12;  // position 3, normal 3, uv 2, colour 4
// Capacity of the streaming vertex buffer. drawStream writes into it without growing it, so
// whatever fills stream_ has to stop at this count.
constexpr std::size_t kStreamVertices = 16384;
// The whole distance between the two eyes; drawCamera moves each eye by half of it.
constexpr float kEyeSeparation = 0.064f;
// Glyphs are rasterised at this size; text meshes scale them.
constexpr int kFontPixels = 48;
// A text mesh line is this tall (metres) at character size 1 and the font's own size.
constexpr float kLineMetres = 0.1f;

// Clamps first, then rounds to nearest instead of truncating: 0.5 becomes 127.5 and is stored as
// 128, and anything above 1 becomes 255.
std::uint8_t toByte(float v) { return static_cast<std::uint8_t>(std::lround(engine::clamp01(v) * 255.0f)); }

// The order of the values here, the sizes in setupVertexLayout and kFloatsPerVertex describe the
// same layout and must change together.
void pushVertex(std::vector<float>& out, engine::Vec3 p, engine::Vec3 n, engine::Vec2 uv, engine::Color c) {
  const float v[kFloatsPerVertex] = {p.x, p.y, p.z, n.x, n.y, n.z, uv.x, uv.y, c.r, c.g, c.b, c.a};
  out.insert(out.end(), v, v + kFloatsPerVertex);
}

// Returns a compiled shader that the caller must delete. On failure the shader is deleted before
// the throw, and the driver's log, cut to the buffer's size, goes into the GlError.
unsigned compile(unsigned type, const std::string& text, const char* what) {
  const unsigned s = glCreateShader(type);
  const char* src = text.c_str();
  glShaderSource(s, 1, &src, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetShaderInfoLog(s, sizeof log, nullptr, log);
    glDeleteShader(s);
    throw GlError(std::string("render_gl: shader '") + what + "' does not compile: " + log);
  }
  return s;
}

// Describes the interleaved vertex to GL for attribute locations 0 to 3. With 12 floats the stride
// is 48 bytes and the attributes start at bytes 0, 12, 24 and 32. GL stores the pointers in the
// bound vertex array together with the buffer bound at the time, so both must be bound before the
// call.
void setupVertexLayout() {
  const GLsizei stride = kFloatsPerVertex * sizeof(float);
  const int sizes[4] = {3, 3, 2, 4};
  std::size_t offset = 0;
  for (unsigned i = 0; i < 4; ++i) {
    glEnableVertexAttribArray(i);
    glVertexAttribPointer(i, sizes[i], GL_FLOAT, GL_FALSE, stride,
                          reinterpret_cast<const void*>(offset * sizeof(float)));
    offset += static_cast<std::size_t>(sizes[i]);
  }
}

// Leaves the new texture bound, which the constructor relies on when it adds mipmaps to the font.
// Neither filter set here reads mipmaps, so the texture is complete with its single level.
unsigned makeTexture(int w, int h, const std::uint8_t* rgba, bool nearest) {
  unsigned id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
  return id;
}

}  // namespace

// Needs a current context, since it compiles the two built-in programs and creates textures and
// buffers at once. A shader that fails to build throws GlError; a font that fails to load costs a
// warning and the text meshes.
GlBackend::GlBackend() {
  applyPlatformState();
  fallback_ = buildProgram(fallbackShaderSource());
  textProgram_ = buildProgram(textShaderSource());
  const std::uint8_t white[4] = {255, 255, 255, 255};
  white_ = makeTexture(1, 1, white, true);
  std::uint8_t checker[8 * 8 * 4];
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Squares of 2 by 2 texels: x 0 and 1 in row 0 give an even sum and are magenta, x 2 and 3
      // give 1 and are dark grey.
      const bool on = ((x / 2) + (y / 2)) % 2 == 0;
      std::uint8_t* p = checker + (y * 8 + x) * 4;
      p[0] = on ? 255 : 40;
      p[1] = on ? 0 : 40;
      p[2] = on ? 255 : 40;
      p[3] = 255;
    }
  checker_ = makeTexture(8, 8, checker, true);

  std::string error;
  if (atlas_.load(FontAtlas::defaultFontPath(), kFontPixels, &error)) {
    std::vector<std::uint8_t> rgba(atlas_.pixels().size() * 4);
    for (std::size_t i = 0; i < atlas_.pixels().size(); ++i) {
      // The atlas has one coverage byte per texel; it is repeated into red, green and blue with
      // full alpha, because makeTexture takes RGBA.
      rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = atlas_.pixels()[i];
      rgba[4 * i + 3] = 255;
    }
    font_ = makeTexture(atlas_.width(), atlas_.height(), rgba.data(), false);
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  } else {
    engine::Log::warning("render_gl: " + error + "; text meshes are not drawn");
  }

  glGenVertexArrays(1, &streamVao_);
  glGenBuffers(1, &streamVbo_);
  glBindVertexArray(streamVao_);
  glBindBuffer(GL_ARRAY_BUFFER, streamVbo_);
  // Allocates the whole streaming buffer without data; drawStream later overwrites its start.
  // 16384 vertices of 48 bytes make 786432 bytes.
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(kStreamVertices * kFloatsPerVertex * sizeof(float)), nullptr,
               GL_STREAM_DRAW);
  setupVertexLayout();
  glBindVertexArray(0);
  // Reserving the full capacity up front keeps the per-frame fills of stream_ from allocating.
  stream_.reserve(kStreamVertices * kFloatsPerVertex);
  glyphs_.reserve(1024);
  programs_.reserve(64);
  meshes_.slots.reserve(1024);
  textures_.slots.reserve(256);
  texts_.slots.reserve(64);
  shaders_.slots.reserve(64);
}

// Ids are the slot's index plus one, so 0 can't name a slot. Freed ids are reused, last freed
// first: with slots 1 and 2 taken, removing 1 makes the next add return 1. A handle is therefore
// meaningful only until its removal.
template <class T>
std::uint32_t GlBackend::Table<T>::add(T value) {
  if (!free.empty()) {
    const std::uint32_t id = free.back();
    free.pop_back();
    slots[id - 1] = std::move(value);
    return id;
  }
  slots.push_back(std::move(value));
  return static_cast<std::uint32_t>(slots.size());
}

template <class T>
void GlBackend::Table<T>::remove(std::uint32_t id) {
  // An id without a live entry is ignored. Putting one id on the free list twice would give the
  // same slot to two owners.
  if (!get(id)) return;
  slots[id - 1] = T{};
  free.push_back(id);
}

std::size_t GlBackend::liveResources() const { return meshes_.live() + textures_.live() + texts_.live(); }

// Deletes the GL objects and zeroes their names, so a second call does nothing; the destructor
// depends on that when it walks slots already emptied. The morph vertex array has its own vertex
// buffer but borrows the index buffer, which is deleted once, with the main objects.
void GlBackend::dropMesh(GpuMesh& g) {
  if (g.morphVao) {
    glDeleteBuffers(1, &g.morphVbo);
    glDeleteVertexArrays(1, &g.morphVao);
    g.morphVao = g.morphVbo = 0;
  }
  if (!g.vao) return;
  glDeleteBuffers(1, &g.vbo);
  glDeleteBuffers(1, &g.ibo);
  glDeleteVertexArrays(1, &g.vao);
  g.vao = g.vbo = g.ibo = 0;
  g.indexCount = 0;
}

// Uploads nothing. The slot keeps the address of the engine's mesh and reads it at a later draw,
// so the mesh must stay at that address until it is updated with another or destroyed.
engine::MeshHandle GlBackend::createMesh(const engine::Mesh& m) {
  GpuMesh g;
  g.source = &m;
  g.dirty = true;
  return engine::MeshHandle{meshes_.add(g)};
}

void GlBackend::updateMesh(engine::MeshHandle h, const engine::Mesh& m) {
  if (GpuMesh* g = meshes_.get(h.id)) {
    g->source = &m;
    g->dirty = true;
  }
}

void GlBackend::destroyMesh(engine::MeshHandle h) {
  // The GL objects have to go first, because remove resets the slot and with it the names needed
  // to delete them.
  if (GpuMesh* g = meshes_.get(h.id)) dropMesh(*g);
  meshes_.remove(h.id);
}

engine::TextureHandle GlBackend::createTexture(const engine::Texture& t) {
  GpuTexture g;
  g.source = &t;
  g.dirty = true;
  return engine::TextureHandle{textures_.add(g)};
}

void GlBackend::updateTexture(engine::TextureHandle h, const engine::Texture& t) {
  if (GpuTexture* g = textures_.get(h.id)) {
    g->source = &t;
    g->dirty = true;
  }
}

void GlBackend::destroyTexture(engine::TextureHandle h) {
  if (GpuTexture* g = textures_.get(h.id); g && g->id) glDeleteTextures(1, &g->id);
  textures_.remove(h.id);
}

engine::TextHandle GlBackend::createText(const engine::TextMesh& t) {
  GpuText g;
  g.source = &t;
  // A text is kept as a mesh of glyph quads, so it shares upload and dropMesh with ordinary
  // meshes; text() rebuilds the quads while this flag is set.
  g.mesh.dirty = true;
  return engine::TextHandle{texts_.add(g)};
}

void GlBackend::updateText(engine::TextHandle h, const engine::TextMesh& t) {
  if (GpuText* g = texts_.get(h.id)) {
    g->source = &t;
    g->mesh.dirty = true;
  }
}

void GlBackend::destroyText(engine::TextHandle h) {
  if (GpuText* g = texts_.get(h.id)) dropMesh(g->mesh);
  texts_.remove(h.id);
}

// Unlike the other create calls this one may build at once: program() compiles a known name on
// first use and can throw GlError. The slot stores the address of the cached program, so entries
// of programs_ must not move while handles exist.
engine::ShaderInfo GlBackend::createShader(const engine::Shader& s) {
  Program& p = program(std::string_view(s.name()));
  engine::ShaderInfo info;
  info.handle = engine::ShaderHandle{shaders_.add(&p)};
  info.blended = p.source->blend != Blend::Opaque;
  return info;
}

// Frees the handle alone. The program stays cached under its name for the next shader that asks
// for it, until the backend ends.
void GlBackend::destroyShader(engine::ShaderHandle h) { shaders_.remove(h.id); }

GlBackend::~GlBackend() {
  for (GpuMesh& g : meshes_.slots) dropMesh(g);
  for (GpuText& t : texts_.slots) dropMesh(t.mesh);
  for (GpuTexture& t : textures_.slots)
    if (t.id) glDeleteTextures(1, &t.id);
  for (auto& [k, p] : programs_) glDeleteProgram(p.id);
  glDeleteProgram(fallback_.id);
  glDeleteProgram(textProgram_.id);
  const unsigned own[3] = {white_, checker_, font_};
  glDeleteTextures(3, own);
  glDeleteBuffers(1, &streamVbo_);
  glDeleteVertexArrays(1, &streamVao_);
}

void GlBackend::setTarget(unsigned framebuffer, int width, int height) {
  fbo_ = framebuffer;
  // At least 1 by 1, so that drawCamera can divide by the height for its aspect ratio.
  width_ = std::max(1, width);
  height_ = std::max(1, height);
}

// Joins the shared heads with the shader's own parts, links them and looks up the uniforms. Names
// that start with an underscore are treated as material properties and listed for applyMaterial;
// the fixed u names get fields of their own. Throws GlError when compiling or linking fails.
GlBackend::Program GlBackend::buildProgram(const ShaderSource& src) {
  std::string vs = shaderPreamble(false) + commonVertexHead();
  // Every vertex shader calls deform, so a source without a vertex body gets one that returns the
  // position unchanged.
  vs += src.vertexBody ? src.vertexBody : "vec3 deform(vec3 p) { return p; }\n";
  vs +=
      "void main() {\n"
      "  vec3 p = deform(aPos);\n"
      "  vec4 w = uModel * vec4(p, 1.0);\n"
      "  vWorld = w.xyz;\n"
      "  vLocal = p;\n"
      "  vNormal = mat3(uModel) * aNormal;\n"
      "  vUv = aUv;\n"
      "  vColor = aColor;\n"
      "  gl_Position = uProj * uView * w;\n"
      "}\n";
  const std::string fs = shaderPreamble(true) + commonFragmentHead() + src.fragment;
  const unsigned v = compile(GL_VERTEX_SHADER, vs, src.name);
  const unsigned f = compile(GL_FRAGMENT_SHADER, fs, src.name);
  Program p;
  // The program keeps this address and reads blend, depth and culling choices through it at each
  // draw, so the source has to outlive the program.
  p.source = &src;
  p.id = glCreateProgram();
  glAttachShader(p.id, v);
  glAttachShader(p.id, f);
  glLinkProgram(p.id);
  // The shaders are still attached, so GL only marks them here and frees them along with the
  // program.
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(p.id, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetProgramInfoLog(p.id, sizeof log, nullptr, log);
    throw GlError(std::string("render_gl: shader '") + src.name + "' does not link: " + log);
  }
  p.model = glGetUniformLocation(p.id, "uModel");
  p.view = glGetUniformLocation(p.id, "uView");
  p.proj = glGetUniformLocation(p.id, "uProj");
  p.time = glGetUniformLocation(p.id, "uTime");
  p.font = glGetUniformLocation(p.id, "uFont");
  p.textColor = glGetUniformLocation(p.id, "uTextColor");
  GLint count = 0;
  glGetProgramiv(p.id, GL_ACTIVE_UNIFORMS, &count);
  int unit = 1;  // unit 0 is the font's
  // glUniform1i writes to the program in use, so it must be current before the sampler units are
  // assigned below.
  glUseProgram(p.id);
  for (GLint i = 0; i < count; ++i) {
    char name[128];
    GLint size = 0;
    GLenum type = 0;
    glGetActiveUniform(p.id, static_cast<GLuint>(i), sizeof name, nullptr, &size, &type, name);
    const std::string_view n = name;
    if (n.empty() || n[0] != '_') continue;
    Uniform u;
    u.location = glGetUniformLocation(p.id, name);
    u.type = type;
    u.property = engine::Shader::propertyToId(n);
    // Links a scale and offset uniform to its texture: _MainTex_ST refers to the property
    // _MainTex, whose scale and offset applyMaterial can then supply.
    if (n.size() > 3 && n.ends_with("_ST")) u.stOf = engine::Shader::propertyToId(n.substr(0, n.size() - 3));
    if (type == GL_SAMPLER_2D) {
      // Each sampler gets its own unit for the life of the program, so a draw has to bind textures
      // but not set sampler uniforms again.
      u.unit = unit++;
      glUniform1i(u.location, u.unit);
      // The uniform is appended further down, so the current size is the index it will have.
      if (n == "_ParticleTransforms") p.particles = static_cast<int>(p.uniforms.size());
    }
    for (int d = 0; d < src.defaultCount; ++d)
      if (n == src.defaults[d].name) {
        u.hasDefault = true;
        std::copy_n(src.defaults[d].value, 4, u.def);
      }
    p.uniforms.push_back(u);
  }
  if (p.font >= 0) glUniform1i(p.font, 0);
  glUseProgram(0);
  return p;
}

GlBackend::Program& GlBackend::program(const engine::MaterialBinding& m) {
  if (Program** p = shaders_.get(m.shader.id); p && *p) return **p;
  // No program handle: a material without a shader, or none at all.
  return program(std::string_view());
}

// Finds or builds the program for a name. A build happens once per name, and later calls return
// the same cached entry.
GlBackend::Program& GlBackend::program(std::string_view name) {
  if (auto it = programs_.find(name); it != programs_.end()) return it->second;
  const ShaderSource* src = findShaderSource(name);
  if (!src) {
    engine::Log::warning("render_gl: unknown shader '" + std::string(name) + "'; drawn in the fallback colour");
    unknown_.emplace_back(name);
    // Remembered as the fallback, so the line is written once.
    return programs_.emplace(std::string(name), fallback_).first->second;
  }
  return programs_.emplace(std::string(name), buildProgram(*src)).first->second;
}

// Sets the material's uniforms on p, which must be the program in use. A float comes from the
// material if it has the property, then from the shader's default, then from the global value. A
// vector comes from the material, then from the scale and offset of its texture, then from the
// default.
void GlBackend::applyMaterial(Program& p, const engine::MaterialBinding& binding) {
  const engine::Material* m = binding.material;
  for (const Uniform& u : p.uniforms) {
    switch (u.type) {
      case GL_FLOAT: {
        float v = u.def[0];
        if (m && m->hasProperty(u.property))
          v = m->getFloat(u.property);
        else if (!u.hasDefault)
          v = engine::Shader::getGlobalFloat(u.property);
        glUniform1f(u.location, v);
        break;
      }
      case GL_FLOAT_VEC4: {
        engine::Vec4 v(u.def[0], u.def[1], u.def[2], u.def[3]);
        if (m && m->hasProperty(u.property)) {
          v = m->getVector(u.property);
        } else if (m && u.stOf >= 0 && m->hasProperty(u.stOf)) {
          const engine::Vec2 s = m->getTextureScale(u.stOf), o = m->getTextureOffset(u.stOf);
          // Scale goes in x and y, offset in z and w: a scale of (2, 2) with offset (0.5, 0)
          // becomes (2, 2, 0.5, 0).
          v = engine::Vec4(s.x, s.y, o.x, o.y);
        }
        glUniform4f(u.location, v.x, v.y, v.z, v.w);
        break;
      }
      case GL_SAMPLER_2D: {
        // The uniform reference points into p.uniforms, so comparing addresses tells whether this
        // is the particle sampler, whose texture must be uploaded as raw floats.
        const bool asFloat = p.particles >= 0 && &u == &p.uniforms[static_cast<std::size_t>(p.particles)];
        unsigned id = 0;
        for (const engine::TextureBinding& t : binding.textures)
          if (t.property == u.property) {
            if (const GpuTexture* g = texture(t.texture, asFloat)) id = g->id;
            break;
          }
        // Without a usable texture the sampler still needs something bound: the checker where the
        // shader requires a main texture, otherwise white, which leaves a colour multiplied by it
        // unchanged.
        if (!id) id = p.source->needsMainTexture ? checker_ : white_;
        glActiveTexture(GL_TEXTURE0 + static_cast<unsigned>(u.unit));
        glBindTexture(GL_TEXTURE_2D, id);
        break;
      }
      default: break;
    }
  }
  glActiveTexture(GL_TEXTURE0);
}

// Returns the texture ready to bind, or nullptr when there is nothing to show. It uploads when the
// source was marked dirty or when the wanted format differs from the last one, so a texture used
// both as an image and as float data is uploaded again at each switch.
GlBackend::GpuTexture* GlBackend::texture(engine::TextureHandle h, bool asFloat) {
  GpuTexture* g = textures_.get(h.id);
  if (!g || !g->source) return nullptr;
  if (!g->dirty && g->asFloat == asFloat) return g->id ? g : nullptr;
  g->dirty = false;
  g->asFloat = asFloat;
  const engine::Texture* t = g->source;
  if (t->width() <= 0 || t->height() <= 0 || t->pixels().empty()) {
    // A texture that lost its pixels gives up its GL object too; the zero id makes later calls
    // return nullptr until it is updated.
    if (g->id) glDeleteTextures(1, &g->id);
    g->id = 0;
    return nullptr;
  }
  if (!g->id) glGenTextures(1, &g->id);
  g->width = t->width();
  g->height = t->height();
  // Engine textures keep row 0 at the bottom, as GL does.
  const auto& px = t->pixels();
  if (asFloat) {
    // Data, not an image: full floats, no filtering, no mipmaps.
    glBindTexture(GL_TEXTURE_2D, g->id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, t->width(), t->height(), 0, GL_RGBA, GL_FLOAT, px.data());
    // OpenGL ES 3.0 can't filter 32-bit float textures linearly, and blending neighbouring texels
    // would mix unrelated values anyway.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    ++stats_.textureUploads;
    return g;
  }
  texels_.resize(px.size() * 4);
  for (std::size_t i = 0; i < px.size(); ++i) {
    texels_[4 * i] = toByte(px[i].r);
    texels_[4 * i + 1] = toByte(px[i].g);
    texels_[4 * i + 2] = toByte(px[i].b);
    texels_[4 * i + 3] = toByte(px[i].a);
  }
  glBindTexture(GL_TEXTURE_2D, g->id);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t->width(), t->height(), 0, GL_RGBA, GL_UNSIGNED_BYTE, texels_.data());
  const bool point = t->filterMode == engine::FilterMode::Point;
  glGenerateMipmap(GL_TEXTURE_2D);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, point ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, point ? GL_NEAREST : GL_LINEAR);
  const GLint wrap = t->wrapMode == engine::WrapMode::Clamp ? GL_CLAMP_TO_EDGE : GL_REPEAT;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  ++stats_.textureUploads;
  return g;
}

// Replaces a mesh's vertices and indices, creating its GL objects on first use. The object names
// stay the same afterwards, which keeps a morph vertex array that refers to the index buffer
// valid. Ends with no vertex array bound, so callers bind theirs after it.
void GlBackend::upload(GpuMesh& g, const float* vertices, std::size_t vertexCount, const unsigned* indices,
                       std::size_t indexCount) {
  if (!g.vao) {
    glGenVertexArrays(1, &g.vao);
    glGenBuffers(1, &g.vbo);
    glGenBuffers(1, &g.ibo);
    glBindVertexArray(g.vao);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
    setupVertexLayout();
  } else {
    // The index buffer binding is part of the vertex array and returns with it; the array buffer
    // binding is not and must be set again.
    glBindVertexArray(g.vao);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
  }
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertexCount * kFloatsPerVertex * sizeof(float)), vertices,
               GL_STATIC_DRAW);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indexCount * sizeof(unsigned)), indices,
               GL_STATIC_DRAW);
  glBindVertexArray(0);
  g.indexCount = static_cast<int>(indexCount);
  ++stats_.meshUploads;
}

// Returns the mesh if it has something to draw, uploading it first when dirty. Invalid or empty
// geometry sets the index count to 0, so later calls return nullptr cheaply until updateMesh marks
// it dirty again.
GlBackend::GpuMesh* GlBackend::mesh(engine::MeshHandle h) {
  GpuMesh* gp = meshes_.get(h.id);
  if (!gp || !gp->source) return nullptr;
  GpuMesh& g = *gp;
  if (!g.dirty) return g.indexCount > 0 ? &g : nullptr;
  g.dirty = false;
  const engine::Mesh* m = g.source;
  if (m->vertices.empty() || m->triangles.size() < 3) {
    g.indexCount = 0;
    return nullptr;
  }
  const std::size_t n = m->vertices.size();
  fillVertices(*m, {});
  // Triangles that name a vertex the mesh does not have are left out.
  scratchIdx_.clear();
  for (std::size_t t = 0; t + 2 < m->triangles.size(); t += 3) {
    const int a = m->triangles[t], b = m->triangles[t + 1], c = m->triangles[t + 2];
    const auto ok = [n](int i) { return i >= 0 && static_cast<std::size_t>(i) < n; };
    if (!ok(a) || !ok(b) || !ok(c)) continue;
    scratchIdx_.push_back(static_cast<unsigned>(a));
    scratchIdx_.push_back(static_cast<unsigned>(b));
    scratchIdx_.push_back(static_cast<unsigned>(c));
  }
  upload(g, scratch_.data(), n, scratchIdx_.data(), scratchIdx_.size());
  return g.indexCount > 0 ? &g : nullptr;
}

// Writes the mesh's vertices into scratch_ with the weighted blend shapes added. Missing data is
// filled in: zero for uv and normal, white for colour. Weights beyond the mesh's shapes are
// ignored.
void GlBackend::fillVertices(const engine::Mesh& m, std::span<const float> weights) {
  const std::size_t n = m.vertices.size();
  scratch_.clear();
  for (std::size_t i = 0; i < n; ++i) {
    const engine::Vec4 uv = i < m.uvs[0].size() ? m.uvs[0][i] : engine::Vec4{};
    engine::Vec3 p = m.vertices[i];
    engine::Vec3 normal = i < m.normals.size() ? m.normals[i] : engine::Vec3::zero();
    for (std::size_t k = 0; k < weights.size() && k < m.blendShapes.size(); ++k) {
      if (weights[k] == 0.0f) continue;
      // Weights run 0..100; a shape without deltas for this vertex leaves it alone.
      const engine::BlendShape& shape = m.blendShapes[k];
      // A weight of 50 becomes 0.5, so a delta of (0, 2, 0) raises the vertex by 1.
      const float w = weights[k] * 0.01f;
      if (i < shape.deltaVertices.size()) p += shape.deltaVertices[i] * w;
      if (i < shape.deltaNormals.size()) normal += shape.deltaNormals[i] * w;
    }
    pushVertex(scratch_, p, normal, {uv.x, uv.y}, i < m.colors.size() ? m.colors[i] : engine::Color::white());
  }
}

// Writes the deformed vertices to a separate buffer, leaving the undeformed upload intact for
// items without weights. It runs at every draw, so items sharing a mesh can have different
// weights. mesh() must have succeeded first, since the index buffer is shared; the morph vertex
// array stays bound for the draw that follows.
unsigned GlBackend::morph(GpuMesh& g, std::span<const float> weights) {
  fillVertices(*g.source, weights);
  if (!g.morphVao) {
    glGenVertexArrays(1, &g.morphVao);
    glGenBuffers(1, &g.morphVbo);
    glBindVertexArray(g.morphVao);
    glBindBuffer(GL_ARRAY_BUFFER, g.morphVbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
    setupVertexLayout();
  } else {
    glBindVertexArray(g.morphVao);
    glBindBuffer(GL_ARRAY_BUFFER, g.morphVbo);
  }
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(scratch_.size() * sizeof(float)), scratch_.data(),
               GL_STREAM_DRAW);
  stats_.streamedVertices += scratch_.size() / kFloatsPerVertex;
  return g.morphVao;
}

// Same contract as mesh(), for text: lays the string out as glyph quads in line units, scales them
// and uploads them when dirty. An empty string, or an atlas that did not load, gives nullptr.
GlBackend::GpuMesh* GlBackend::text(engine::TextHandle h) {
  GpuText* gp = texts_.get(h.id);
  if (!gp || !gp->source) return nullptr;
  GpuText& g = *gp;
  if (!g.mesh.dirty) return g.mesh.indexCount > 0 ? &g.mesh : nullptr;
  g.mesh.dirty = false;
  const engine::TextMesh* tm = g.source;
  if (!atlas_.loaded() || tm->text.empty()) {
    g.mesh.indexCount = 0;
    return nullptr;
  }
  // Line units to metres: character size 1 with font size 0 gives 0.1 per line, and font size 26
  // doubles that to 0.2.
  const float size =
      tm->characterSize * kLineMetres * (tm->fontSize > 0 ? static_cast<float>(tm->fontSize) / 13.0f : 1.0f);
  glyphs_.clear();
  atlas_.layout(tm->text, tm->anchor, tm->alignment, tm->lineSpacing, glyphs_);
  scratch_.clear();
  scratchIdx_.clear();
  const engine::Vec3 n(0, 0, -1);
  for (const GlyphQuad& q : glyphs_) {
    const auto base = static_cast<unsigned>(scratch_.size() / kFloatsPerVertex);
    pushVertex(scratch_, {q.min.x * size, q.min.y * size, 0}, n, q.uvMin, engine::Color::white());
    pushVertex(scratch_, {q.max.x * size, q.min.y * size, 0}, n, {q.uvMax.x, q.uvMin.y}, engine::Color::white());
    pushVertex(scratch_, {q.max.x * size, q.max.y * size, 0}, n, q.uvMax, engine::Color::white());
    pushVertex(scratch_, {q.min.x * size, q.max.y * size, 0}, n, {q.uvMin.x, q.uvMax.y}, engine::Color::white());
    // Two triangles per quad over its four corners; the second quad starts at base 4 and uses 4,
    // 5, 6, 4, 6, 7.
    for (unsigned i : {0u, 1u, 2u, 0u, 2u, 3u}) scratchIdx_.push_back(base + i);
  }
  if (scratchIdx_.empty()) {
    g.mesh.indexCount = 0;
    return nullptr;
  }
  upload(g.mesh, scratch_.data(), scratch_.size() / kFloatsPerVertex, scratchIdx_.data(), scratchIdx_.size());
  return &g.mesh;
}

// Calls GL only for what differs from the remembered values, where -1 stands for unknown and
// forces the call. Code that changes blending, depth writes, culling or depth testing directly
// must update these fields, or a later call may wrongly be skipped.
void GlBackend::setState(Blend blend, bool depthWrite, bool twoSided, bool depthTest) {
  if (blend_ != static_cast<int>(blend)) {
    blend_ = static_cast<int>(blend);
    if (blend == Blend::Opaque) {
      glDisable(GL_BLEND);
    } else {
      glEnable(GL_BLEND);
      if (blend == Blend::Alpha)
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      else
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
    }
  }
  if (depthWrite_ != static_cast<int>(depthWrite)) {
    depthWrite_ = depthWrite;
    glDepthMask(depthWrite ? GL_TRUE : GL_FALSE);
  }
  if (cull_ != static_cast<int>(!twoSided)) {
    cull_ = !twoSided;
    if (twoSided)
      glDisable(GL_CULL_FACE);
    else
      glEnable(GL_CULL_FACE);
  }
  if (depthTest_ != static_cast<int>(depthTest)) {
    depthTest_ = depthTest;
    if (depthTest)
      glEnable(GL_DEPTH_TEST);
    else
      glDisable(GL_DEPTH_TEST);
  }
}

void GlBackend::beginFrame(engine::World& world) {
  stats_ = FrameStats{};
  time_ = static_cast<float>(world.time().time);
  const auto* stereo = world.findService<engine::StereoSettings>();
  // Stereo needs the service to exist, to be enabled and to have a device loaded; otherwise each
  // camera draws one view.
  stereo_ = stereo && stereo->enabled() && !stereo->loadedDeviceName().empty();
  if (!drawing_) return;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  // The engine's front faces wind clockwise as the camera sees them.
  glFrontFace(GL_CW);
  glCullFace(GL_BACK);
  glDepthFunc(GL_LEQUAL);
  // Forget the remembered state, as other code may have used the context since the last frame; the
  // setState below then issues every call. It also turns depth writes on, without which the depth
  // clear would do nothing.
  blend_ = depthWrite_ = cull_ = depthTest_ = -1;
  setState(Blend::Opaque, true, false);
  glViewport(0, 0, width_, height_);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Draws one item into one view. Fetching the program and the mesh comes first, because building a
// program leaves none in use and an upload leaves no vertex array bound; the bindings for the draw
// are made after that.
void GlBackend::drawItem(const engine::DrawItem& item, const View& v) {
  if (item.kind == engine::DrawKind::Line) {
    if (item.line) streamLine(*item.line, item.material, v, item.world);
    return;
  }
  const bool isText = item.kind == engine::DrawKind::Text;
  Program& p = isText ? textProgram_ : program(item.material);
  const ShaderSource& s = *p.source;
  GpuMesh* g = isText ? text(item.text) : mesh(item.mesh);
  if (!g) return;
  glUseProgram(p.id);
  setState(s.blend, s.depthWrite, s.twoSided);
  applyMaterial(p, item.material);
  glUniformMatrix4fv(p.model, 1, GL_FALSE, &item.world.m[0][0]);
  glUniformMatrix4fv(p.view, 1, GL_FALSE, &v.view.m[0][0]);
  glUniformMatrix4fv(p.proj, 1, GL_FALSE, &v.proj.m[0][0]);
  if (p.time >= 0) glUniform1f(p.time, time_);
  if (isText) {
    const engine::Color c = item.textColor;
    glUniform4f(p.textColor, c.r, c.g, c.b, c.a);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, font_);
  }
  bool morphed = false;
  // One nonzero weight is enough to need deformed vertices; with all weights zero the static
  // buffer is drawn.
  for (float w : item.blendWeights) morphed |= w != 0.0f;
  if (morphed)
    morph(*g, item.blendWeights);
  else
    glBindVertexArray(g->vao);
  const GpuTexture* swarm = nullptr;
  if (p.particles >= 0) {
    const int property = p.uniforms[static_cast<std::size_t>(p.particles)].property;
    for (const engine::TextureBinding& t : item.material.textures)
      if (t.property == property) swarm = texture(t.texture, true);
  }
  if (swarm) {
    // The swarm's poses are world positions.
    const engine::Mat4 identity = engine::Mat4::identity();
    glUniformMatrix4fv(p.model, 1, GL_FALSE, &identity.m[0][0]);
    // Two texels hold one instance, so a 64 by 32 texture draws 1024 copies of the mesh. A
    // particle program whose texture is missing draws nothing.
    glDrawElementsInstanced(GL_TRIANGLES, g->indexCount, GL_UNSIGNED_INT, nullptr, swarm->width * swarm->height / 2);
  } else if (p.particles < 0) {
    glDrawElements(GL_TRIANGLES, g->indexCount, GL_UNSIGNED_INT, nullptr);
  }
  ++stats_.drawCalls;
}

// Uploads stream_ and draws it as one batch. The caller sets the blend and depth state beforehand
// and keeps the vertices within kStreamVertices, since glBufferSubData can't extend the buffer.
void GlBackend::drawStream(Program& p, const engine::MaterialBinding& m, const engine::Mat4& model,
                           const engine::Mat4& view, const engine::Mat4& proj, unsigned mode) {
  const std::size_t count = stream_.size() / kFloatsPerVertex;
  if (count == 0) return;
  glUseProgram(p.id);
  applyMaterial(p, m);
  glUniformMatrix4fv(p.model, 1, GL_FALSE, &model.m[0][0]);
  glUniformMatrix4fv(p.view, 1, GL_FALSE, &view.m[0][0]);
  glUniformMatrix4fv(p.proj, 1, GL_FALSE, &proj.m[0][0]);
  if (p.time >= 0) glUniform1f(p.time, time_);
  glBindVertexArray(streamVao_);
  glBindBuffer(GL_ARRAY_BUFFER, streamVbo_);
  glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(stream_.size() * sizeof(float)), stream_.data());
  glDrawArrays(mode, 0, static_cast<GLsizei>(count));
  stats_.streamedVertices += count;
  ++stats_.drawCalls;
}

// Turns a polyline into a ribbon facing the eye, two triangles per segment, built anew for each
// view because the eye differs. Width and colour are interpolated by point index, not by length
// along the line. Fewer than two points leave the stream empty, and drawStream then returns.
void GlBackend::streamLine(const engine::LineGeometry& line, const engine::MaterialBinding& m, const View& v,
                           const engine::Mat4& model) {
  const engine::Mat4 toWorld = line.worldSpace ? engine::Mat4::identity() : model;
  // Each segment takes 6 vertices, so 16384 / 6 limits a line to 2730 points; their 2729 segments
  // use 16374 vertices. Points past the limit are cut off.
  const std::size_t n = std::min(line.positions.size(), kStreamVertices / 6);
  stream_.clear();
  const engine::Vec3 normal(0, 0, -1);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const engine::Vec3 a = toWorld.multiplyPoint3x4(line.positions[i]);
    const engine::Vec3 b = toWorld.multiplyPoint3x4(line.positions[i + 1]);
    const float fa = static_cast<float>(i) / static_cast<float>(n - 1);
    const float fb = static_cast<float>(i + 1) / static_cast<float>(n - 1);
    const engine::Vec3 dir = b - a;
    // Perpendicular to both the segment and the direction to the eye, so the ribbon's flat side
    // turns towards the viewer.
    engine::Vec3 side = engine::Vec3::cross(dir, v.eye - a).normalized();
    const float wa = line.startWidth + (line.endWidth - line.startWidth) * fa;
    const float wb = line.startWidth + (line.endWidth - line.startWidth) * fb;
    const engine::Color ca = engine::Color::lerp(line.startColor, line.endColor, fa);
    const engine::Color cb = engine::Color::lerp(line.startColor, line.endColor, fb);
    const engine::Vec3 a0 = a - side * (wa * 0.5f), a1 = a + side * (wa * 0.5f);
    const engine::Vec3 b0 = b - side * (wb * 0.5f), b1 = b + side * (wb * 0.5f);
    pushVertex(stream_, a0, normal, {0, fa}, ca);
    pushVertex(stream_, a1, normal, {1, fa}, ca);
    pushVertex(stream_, b1, normal, {1, fb}, cb);
    pushVertex(stream_, a0, normal, {0, fa}, ca);
    pushVertex(stream_, b1, normal, {1, fb}, cb);
    pushVertex(stream_, b0, normal, {0, fb}, cb);
  }
  Program& p = program(m);
  setState(p.source->blend == Blend::Opaque ? Blend::Opaque : p.source->blend, false, true);
  // The points are already in world space, hence the identity model matrix.
  drawStream(p, m, engine::Mat4::identity(), v.view, v.proj, GL_TRIANGLES);
}

// Works out the views, one or one per eye, then clears and draws the items in each. The views stay
// in views_ for the drawImmediate calls that follow.
void GlBackend::drawCamera(engine::Camera& cam, std::span<const engine::DrawItem> items) {
  ++stats_.cameras;
  if (!drawing_) return;
  const engine::Mat4 view = cam.viewMatrix();
  const engine::Vec3 eye = cam.node().position();
  const engine::Vec3 right = cam.node().right();
  viewCount_ = stereo_ ? 2 : 1;
  for (int i = 0; i < viewCount_; ++i) {
    View& v = views_[i];
    const int w = stereo_ ? width_ / 2 : width_;
    // The right eye's view ends at the target's right edge: a width of 1001 gives two views 500
    // wide, at x 0 and 501.
    v.x = stereo_ ? i * (width_ - w) : 0;
    v.y = 0;
    v.w = w;
    v.h = height_;
    const float aspect = static_cast<float>(w) / static_cast<float>(height_);
    v.proj = engine::Mat4::perspective(cam.fieldOfView(), aspect, cam.nearClipPlane(), cam.farClipPlane());
    if (stereo_) {
      const float offset = (i == 0 ? -0.5f : 0.5f) * kEyeSeparation;
      engine::Mat4 shift = engine::Mat4::identity();
      // Moving the eye to the right is the same as moving the scene to the left, hence the minus:
      // the left eye's offset of -0.032 shifts the scene by +0.032 in view space.
      shift.at(0, 3) = -offset;
      v.view = shift * view;
      v.eye = eye + right * offset;
    } else {
      v.view = view;
      v.eye = eye;
    }
  }
  for (int i = 0; i < viewCount_; ++i) {
    const View& v = views_[i];
    ++stats_.views;
    glViewport(v.x, v.y, v.w, v.h);
    // glClear ignores the viewport, so the scissor is what keeps one eye's clear out of the
    // other's half.
    glScissor(v.x, v.y, v.w, v.h);
    glEnable(GL_SCISSOR_TEST);
    GLbitfield clear = 0;
    if (cam.clearFlags == engine::CameraClearFlags::SolidColor || cam.clearFlags == engine::CameraClearFlags::Skybox) {
      const engine::Color c = cam.backgroundColor;
      glClearColor(c.r, c.g, c.b, 1.0f);
      clear |= GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT;
    } else if (cam.clearFlags == engine::CameraClearFlags::Depth) {
      clear |= GL_DEPTH_BUFFER_BIT;
    }
    if (clear) {
      // Clears honour the depth mask.
      glDepthMask(GL_TRUE);
      // Records the direct glDepthMask call, so that setState's remembered value still matches GL.
      depthWrite_ = 1;
      glClear(clear);
    }
    for (const engine::DrawItem& item : items) drawItem(item, v);
    glDisable(GL_SCISSOR_TEST);
  }
}

// Draws overlay batches into the views left by the last drawCamera. Vertices are copied through
// stream_ for each batch and view, and whatever exceeds the stream's capacity is dropped.
void GlBackend::drawImmediate(engine::Camera&, std::span<const engine::ImmediateItem> batches,
                              std::span<const engine::DrawVertex> vertices) {
  if (!drawing_ || batches.empty()) return;
  for (int i = 0; i < viewCount_; ++i) {
    const View& v = views_[i];
    glViewport(v.x, v.y, v.w, v.h);
    for (const engine::ImmediateItem& item : batches) {
      const engine::DrawBatch& b = *item.batch;
      Program& p = program(item.material);
      stream_.clear();
      // Limits the batch to the vertices that were passed in, so a count reaching past the end
      // reads nothing beyond it.
      const std::size_t end = std::min(b.firstVertex + b.vertexCount, vertices.size());
      const engine::Vec3 n(0, 0, -1);
      if (b.primitive == engine::ImmediatePrimitive::Quads) {
        // Whole quads only: 10 vertices make two quads, 12 streamed vertices, and the last two are
        // ignored. The other test checks that six more still fit.
        for (std::size_t q = b.firstVertex; q + 3 < end && stream_.size() / kFloatsPerVertex + 6 <= kStreamVertices;
             q += 4)
          for (std::size_t k : {0u, 1u, 2u, 0u, 2u, 3u}) {
            const engine::DrawVertex& dv = vertices[q + k];
            pushVertex(stream_, dv.position, n, dv.uv, dv.color);
          }
      } else {
        for (std::size_t q = b.firstVertex; q < end && stream_.size() / kFloatsPerVertex < kStreamVertices; ++q)
          pushVertex(stream_, vertices[q].position, n, vertices[q].uv, vertices[q].color);
      }
      // Overlays: drawn over the scene whatever its depth, both faces.
      setState(p.source->blend == Blend::Opaque ? Blend::Alpha : p.source->blend, false, true, false);
      // The model-view matrix already includes the view, so it goes in as the model and the view
      // is the identity.
      drawStream(p, item.material, b.modelView, engine::Mat4::identity(), b.projection,
                 b.primitive == engine::ImmediatePrimitive::Quads ? GL_TRIANGLES : GL_LINES);
    }
  }
}

void GlBackend::endFrame(engine::World&) {
  if (drawing_) {
    glBindVertexArray(0);
    glUseProgram(0);
  }
  // A copy taken at the end keeps the finished frame's counters readable while the next beginFrame
  // resets stats_.
  last_ = stats_;
}

}  // namespace render_gl
