#pragma once
// The OpenGL backend of the render seam: draws what the world hands it into the framebuffer it is
// given. OpenGL 3.3 core or OpenGL ES 3.0 through libepoxy; a context must be current on the
// calling thread for the backend's whole life (headless_context.h, window_context.h).
//
// What it draws, per camera and per view (one view, or two eyes side by side while stereo is on):
// the camera's clear, then the draw items it is handed, in their order (meshes with their materials
// and textures, morphed by their blend shape weights, text meshes with a real font, lines as ribbons
// facing the camera), then the camera's immediate-mode batches over the image.
// Every shader name of the content has its program (shader_library.h); an unknown name draws in a
// loud fallback colour and is logged once; a texture a shader needs but the material lacks draws as
// a checker.
//
// It draws the sorted lists the render seam hands it, in their order. Meshes, textures and texts
// are GPU resources by handle, made, refreshed and freed when the engine says so, and uploaded at
// their first draw after that, so a steady frame uploads nothing; per-frame buffers are reserved up
// front, so it allocates nothing either once every resource has been seen.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/math.h"
#include "platform/render_backend.h"
#include "render_gl/font_atlas.h"
#include "render_gl/shader_library.h"

namespace render_gl {

class GlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct FrameStats {
  int cameras = 0;
  int views = 0;
  int drawCalls = 0;
  int meshUploads = 0;               // vertex and index buffers (re)filled from meshes and text
  int textureUploads = 0;            // textures (re)filled, mipmaps included
  std::size_t streamedVertices = 0;  // immediate batches and line ribbons, written every frame
};

class GlBackend : public engine::RenderBackend {
 public:
  // Needs a current context; throws GlError when a built-in program does not compile.
  GlBackend();
  ~GlBackend() override;

  // Where frames go: a framebuffer object (0: the window's) of this pixel size.
  void setTarget(unsigned framebuffer, int width, int height);
  int targetWidth() const { return width_; }
  int targetHeight() const { return height_; }
  // Off: frames are skipped (nothing is drawn or uploaded), as with the null backend. Resources
  // are still created and destroyed; what changed meanwhile is uploaded at its next draw.
  void setDrawing(bool on) { drawing_ = on; }
  bool drawing() const { return drawing_; }

  const FrameStats& lastFrame() const { return last_; }
  // Shader names drawn with the fallback so far.
  const std::vector<std::string>& unknownShaders() const { return unknown_; }
  // Meshes, textures and texts the engine holds handles to.
  std::size_t liveResources() const;

  engine::MeshHandle createMesh(const engine::Mesh& mesh) override;
  void updateMesh(engine::MeshHandle h, const engine::Mesh& mesh) override;
  void destroyMesh(engine::MeshHandle h) override;
  engine::TextureHandle createTexture(const engine::Texture& texture) override;
  void updateTexture(engine::TextureHandle h, const engine::Texture& texture) override;
  void destroyTexture(engine::TextureHandle h) override;
  engine::TextHandle createText(const engine::TextMesh& text) override;
  void updateText(engine::TextHandle h, const engine::TextMesh& text) override;
  void destroyText(engine::TextHandle h) override;
  engine::ShaderInfo createShader(const engine::Shader& shader) override;
  void destroyShader(engine::ShaderHandle h) override;

  void beginFrame(engine::World& world) override;
  void drawCamera(engine::Camera& camera, std::span<const engine::DrawItem> items) override;
  void drawImmediate(engine::Camera& camera, std::span<const engine::ImmediateItem> batches,
                     std::span<const engine::DrawVertex> vertices) override;
  void endFrame(engine::World& world) override;

 private:
  struct Uniform {
    int location = -1;
    unsigned type = 0;
    int property = -1;  // material property id
    int stOf = -1;      // for "<tex>_ST": the texture's property id
    int unit = -1;      // texture unit of a sampler
    bool hasDefault = false;
    float def[4] = {0, 0, 0, 0};
  };
  struct Program {
    unsigned id = 0;
    const ShaderSource* source = nullptr;
    int model = -1, view = -1, proj = -1, time = -1, font = -1, textColor = -1;
    int particles = -1;  // index in uniforms of "_ParticleTransforms", or -1
    std::vector<Uniform> uniforms;
  };
  // Uploaded lazily: `dirty` until drawn, from `source`, which the engine keeps alive until destroy.
  struct GpuMesh {
    unsigned vao = 0, vbo = 0, ibo = 0;
    unsigned morphVao = 0, morphVbo = 0;  // morphed copies of the vertices, with the same indices
    int indexCount = 0;
    const engine::Mesh* source = nullptr;
    bool dirty = false;
  };
  struct GpuTexture {
    unsigned id = 0;
    const engine::Texture* source = nullptr;
    bool dirty = false;
    bool asFloat = false;  // as last uploaded
    int width = 0, height = 0;
  };
  struct GpuText {
    GpuMesh mesh;
    const engine::TextMesh* source = nullptr;
  };
  // Slots by handle id - 1; a free slot has no source.
  template <class T>
  struct Table {
    std::vector<T> slots;
    std::vector<std::uint32_t> free;
    std::uint32_t add(T value);
    T* get(std::uint32_t id) { return id > 0 && id <= slots.size() ? &slots[id - 1] : nullptr; }
    void remove(std::uint32_t id);
    std::size_t live() const { return slots.size() - free.size(); }
  };
  struct View {
    int x, y, w, h;
    engine::Mat4 view, proj;
    engine::Vec3 eye;
  };
  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  Program& program(std::string_view shaderName);
  Program& program(const engine::MaterialBinding& m);
  Program buildProgram(const ShaderSource& src);
  void applyMaterial(Program& p, const engine::MaterialBinding& m);
  GpuTexture* texture(engine::TextureHandle h, bool asFloat);
  GpuMesh* mesh(engine::MeshHandle h);
  GpuMesh* text(engine::TextHandle h);
  // The mesh's interleaved vertices into scratch_, with its blend shapes applied by `weights`.
  void fillVertices(const engine::Mesh& m, std::span<const float> weights);
  // Streams the morphed vertices and binds the vertex array that draws them.
  unsigned morph(GpuMesh& g, std::span<const float> weights);
  void upload(GpuMesh& g, const float* vertices, std::size_t vertexCount, const unsigned* indices,
              std::size_t indexCount);
  void dropMesh(GpuMesh& g);
  void setState(Blend blend, bool depthWrite, bool twoSided, bool depthTest = true);
  void drawItem(const engine::DrawItem& item, const View& v);
  void streamLine(const engine::LineGeometry& line, const engine::MaterialBinding& m, const View& v,
                  const engine::Mat4& model);
  void drawStream(Program& p, const engine::MaterialBinding& m, const engine::Mat4& model, const engine::Mat4& view,
                  const engine::Mat4& proj, unsigned mode);

  unsigned fbo_ = 0;
  int width_ = 1, height_ = 1;
  bool drawing_ = true;
  bool stereo_ = false;
  float time_ = 0;
  FrameStats stats_, last_;
  std::unordered_map<std::string, Program, StringHash, std::equal_to<>> programs_;
  Program fallback_, textProgram_;
  std::vector<std::string> unknown_;
  Table<GpuMesh> meshes_;
  Table<GpuTexture> textures_;
  Table<GpuText> texts_;
  Table<Program*> shaders_;
  unsigned white_ = 0, checker_ = 0, font_ = 0;
  FontAtlas atlas_;
  unsigned streamVao_ = 0, streamVbo_ = 0;
  std::vector<float> stream_;   // interleaved vertices of the current stream draw
  std::vector<float> scratch_;  // mesh and text uploads
  std::vector<unsigned> scratchIdx_;
  std::vector<std::uint8_t> texels_;
  std::vector<GlyphQuad> glyphs_;
  View views_[2];
  int viewCount_ = 1;
  // Current fixed-function state, to skip redundant calls.
  int blend_ = -1, depthWrite_ = -1, cull_ = -1, depthTest_ = -1;
};

}  // namespace render_gl
