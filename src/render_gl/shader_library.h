#pragma once
// The GLSL programs of the content's shaders, by shader name.
//
// Sources are written in the common subset of GLSL 3.30 and GLSL ES 3.00: the version line (and the
// default precision ES needs) is the only difference, added by gl_platform when a program is built.
// Uniforms named like material properties ("_Opacity", "_MainTex", ...) take the material's values;
// the others are the backend's: uModel, uView, uProj, uTime. A program with a sampler
// "_ParticleTransforms" is drawn instanced: one instance per two texels of that float texture
// (position and scale, then rotation), placed in world space by the vertex stage.

#include <span>
#include <string_view>

namespace render_gl {

enum class Blend { Opaque, Alpha, Additive };

struct UniformDefault {
  const char* name;
  float value[4];
};

struct ShaderSource {
  const char* name;        // the content's shader name
  const char* vertexBody;  // optional: vec3 deform(vec3 p) used by the common vertex stage
  const char* fragment;    // fragment stage body (after the common declarations)
  Blend blend = Blend::Opaque;
  bool depthWrite = true;
  bool twoSided = false;
  bool needsMainTexture = false;  // without a texture it draws the checker
  const UniformDefault* defaults = nullptr;
  int defaultCount = 0;
};

// The source for a content shader name, or nullptr when the library has none.
const ShaderSource* findShaderSource(std::string_view name);
// Every content shader of the library.
std::span<const ShaderSource> shaderSources();
// Drawn for shader names the library does not know: a loud colour.
const ShaderSource& fallbackShaderSource();
// Text meshes: the font atlas's coverage times the text colour and the material's opacity.
const ShaderSource& textShaderSource();

// The shared vertex stage, with `deform` spliced in (identity when null).
const char* commonVertexHead();
const char* commonFragmentHead();

}  // namespace render_gl
