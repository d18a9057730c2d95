#pragma once
// The OpenGL backend of the render seam: draws what the world hands it into the framebuffer it is
// given. OpenGL 3.3 core or OpenGL ES 3.0 through libepoxy; a context must be current on the
// calling thread for the backend's whole life (headless_context.h, window_context.h).
//
// What it draws, per camera and per view (one view, or two eyes side by side while stereo is on):
// the camera's clear, then the renderers it is handed (mesh renderers with their materials and
// textures, text meshes with a real font, line renderers as ribbons facing the camera; opaque
// first, then blended ones back to front), then the camera's immediate-mode batches over the image.
// Every shader name of the content has its program (shader_library.h); an unknown name draws in a
// loud fallback colour and is logged once; a texture a shader needs but the material lacks draws as
// a checker.
//
// Meshes, textures and text are uploaded once and again only when their revision changes, so a
// steady frame uploads nothing; per-frame buffers are reserved up front, so it allocates nothing
// either once every resource has been seen.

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

namespace engine {
class Material;
class Mesh;
class Texture;
class TextMesh;
class LineRenderer;
}  // namespace engine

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
  GlBackend(const GlBackend&) = delete;
  GlBackend& operator=(const GlBackend&) = delete;

  // Where frames go: a framebuffer object (0: the window's) of this pixel size.
  void setTarget(unsigned framebuffer, int width, int height);
  int targetWidth() const { return width_; }
  int targetHeight() const { return height_; }
  // Off: frames are skipped (nothing is drawn or uploaded), as with the null backend.
  void setDrawing(bool on) { drawing_ = on; }
  bool drawing() const { return drawing_; }

  const FrameStats& lastFrame() const { return last_; }
  // Shader names drawn with the fallback so far.
  const std::vector<std::string>& unknownShaders() const { return unknown_; }

  void beginFrame(engine::World& world) override;
  void drawCamera(engine::Camera& camera, std::span<engine::Renderer* const> renderers) override;
  void drawImmediate(engine::Camera& camera, std::span<const engine::DrawBatch> batches,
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
  struct GpuMesh {
    unsigned vao = 0, vbo = 0, ibo = 0;
    int indexCount = 0;
    std::uint64_t revision = 0;
    std::int64_t lastUsed = 0;
  };
  struct GpuTexture {
    unsigned id = 0;
    std::uint64_t revision = 0;
    std::int64_t lastUsed = 0;
  };
  struct GpuText {
    std::string text;
    int anchor = -1, alignment = -1;
    float lineSpacing = 0, size = 0;
    GpuMesh mesh;
  };
  enum class Kind { Mesh, Text, Line };
  struct DrawItem {
    Kind kind;
    const engine::Renderer* renderer;
    const void* resource;  // Mesh, TextMesh or LineRenderer
    engine::Material* material;
    Program* program;
    engine::Mat4 model;
    int queue;
    float distance;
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

  Program& program(const engine::Material* m);
  Program buildProgram(const ShaderSource& src);
  void applyMaterial(Program& p, const engine::Material* m);
  unsigned texture(const engine::Texture* t, bool asFloat = false);
  GpuMesh* mesh(const engine::Mesh* m);
  GpuMesh* text(const engine::TextMesh* t);
  void upload(GpuMesh& g, const float* vertices, std::size_t vertexCount, const unsigned* indices,
              std::size_t indexCount);
  void setState(Blend blend, bool depthWrite, bool twoSided, bool depthTest = true);
  void collect(engine::Camera& cam, std::span<engine::Renderer* const> renderers, engine::Vec3 eye);
  void drawItem(const DrawItem& item, const View& v);
  void streamLine(const engine::LineRenderer& line, const View& v, const engine::Mat4& model);
  void drawStream(Program& p, const engine::Material* m, const engine::Mat4& model, const engine::Mat4& view,
                  const engine::Mat4& proj, unsigned mode);
  void collectGarbage();

  unsigned fbo_ = 0;
  int width_ = 1, height_ = 1;
  bool drawing_ = true;
  bool stereo_ = false;
  float time_ = 0;
  std::int64_t frame_ = 0;
  FrameStats stats_, last_;
  std::unordered_map<std::string, Program, StringHash, std::equal_to<>> programs_;
  Program fallback_, textProgram_;
  std::vector<std::string> unknown_;
  std::unordered_map<const engine::Mesh*, GpuMesh> meshes_;
  std::unordered_map<const engine::Texture*, GpuTexture> textures_;
  std::unordered_map<const engine::TextMesh*, GpuText> texts_;
  unsigned white_ = 0, checker_ = 0, font_ = 0;
  FontAtlas atlas_;
  unsigned streamVao_ = 0, streamVbo_ = 0;
  std::vector<float> stream_;   // interleaved vertices of the current stream draw
  std::vector<float> scratch_;  // mesh and text uploads
  std::vector<unsigned> scratchIdx_;
  std::vector<std::uint8_t> texels_;
  std::vector<GlyphQuad> glyphs_;
  std::vector<DrawItem> items_;
  View views_[2];
  int viewCount_ = 1;
  // Current fixed-function state, to skip redundant calls.
  int blend_ = -1, depthWrite_ = -1, cull_ = -1, depthTest_ = -1;
};

}  // namespace render_gl
