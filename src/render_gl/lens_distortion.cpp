/*
 * Turns a side-by-side stereo picture into one that looks straight through a viewer's lenses. A
 * profile comes from text, and its coefficients and lens distance give the distortion and the lens
 * centre. Each frame, begin supplies an offscreen framebuffer for the caller to draw both eyes
 * into, and finish then samples its colour texture once per eye into the target. finish uses the
 * size and texture left by begin, so begin must have run first.
 */
#include "render_gl/lens_distortion.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/std_charconv.h"
#include "render_gl/gl.h"
#include "render_gl/gl_backend.h"
#include "render_gl/gl_platform.h"

namespace render_gl {
namespace {

// One triangle covers the viewport without any vertex buffer. Vertex ids 0, 1 and 2 give p =
// (0,0), (2,0) and (0,2), hence clip positions (-1,-1), (3,-1) and (-1,3); inside the viewport
// vScreen runs from 0 to 1.
const char* kVertex =
    "out vec2 vScreen;\n"
    "void main() {\n"
    "  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
    "  vScreen = p;\n"
    "  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

// Drawn once per eye into that eye's viewport. For the output pixel at eye position e (0..1 across the eye), its offset
// from the lens centre in tan-angle units is scaled by the distortion factor; the eye picture is read there, so the
// picture shrinks towards its edges (barrel). `uFill` keeps the top and bottom of the picture at the top and bottom of
// the eye on the lens axis.
const char* kFragment =
    "in vec2 vScreen;\n"
    "out vec4 fragColor;\n"
    "uniform sampler2D uSource;\n"
    "uniform float uEye;\n"
    "uniform vec2 uCentre;\n"
    "uniform vec2 uK;\n"
    "uniform float uAspect;\n"
    "uniform float uTan;\n"
    "uniform float uFill;\n"
    "void main() {\n"
    "  vec2 e = vScreen;\n"
    "  vec2 d = (e - uCentre) * 2.0 * vec2(uAspect, 1.0) * uTan;\n"
    "  float r2 = dot(d, d);\n"
    "  vec2 s = d * (1.0 + uK.x * r2 + uK.y * r2 * r2) / uFill;\n"
    "  vec2 src = uCentre + s / (2.0 * vec2(uAspect, 1.0) * uTan);\n"
    "  if (src.x < 0.0 || src.x > 1.0 || src.y < 0.0 || src.y > 1.0) {\n"
    "    fragColor = vec4(0.0, 0.0, 0.0, 1.0);\n"
    "    return;\n"
    "  }\n"
    "  fragColor = vec4(texture(uSource, vec2((src.x + uEye) * 0.5, src.y)).rgb, 1.0);\n"
    "}\n";

// Returns a shader the caller must delete. On failure the shader is deleted before the throw, and
// the message carries up to 2047 characters of the driver's log.
unsigned compileStage(unsigned type, const std::string& text) {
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
    throw GlError(std::string("render_gl: the lens pass does not compile: ") + log);
  }
  return s;
}

// Spaces around the number are allowed, but the rest must be used up entirely: " 0.4 " passes,
// "0.4x" and an empty part fail. Infinity and NaN are refused too.
bool parseFloat(std::string_view t, float* out) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  if (t.empty()) return false;
  const auto [end, ec] = engine::fromChars(t.data(), t.data() + t.size(), *out);
  return ec == std::errc() && end == t.data() + t.size() && std::isfinite(*out);
}

}  // namespace

// Tries "off", then the built-in names, then three numbers. `out` is written only on success, so a
// caller keeps its earlier profile when the text is bad; `error` may be null.
bool parseViewerProfile(std::string_view text, std::optional<ViewerProfile>* out, std::string* error) {
  if (text == "off") {
    *out = std::nullopt;
    return true;
  }
  for (const ViewerProfile& p : {ViewerProfile::cardboardV1(), ViewerProfile::cardboardV2()})
    if (text == p.name) {
      *out = p;
      return true;
    }
  float v[3];
  int n = 0;
  bool ok = true;
  for (std::size_t start = 0; ok;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view part = text.substr(start, comma == std::string_view::npos ? text.npos : comma - start);
    // The test of n comes first, so a fourth part ends the loop without writing past v. A trailing
    // comma yields an empty part, which fails as well.
    ok = n < 3 && parseFloat(part, &v[n]);
    ++n;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // v is looked at only after ok and n == 3 have shown that all three values were filled in; for
  // "0.4,0.1" the check stops at n.
  if (!ok || n != 3 || std::fabs(v[0]) > 2.0f || std::fabs(v[1]) > 2.0f || v[2] < 0.03f || v[2] > 0.09f) {
    if (error)
      *error = "'" + std::string(text) +
               "' is not a viewer profile: off, cardboard-v1, cardboard-v2, or K1,K2,SEPARATION (coefficients from "
               "-2 to 2, the lens separation from 0.03 to 0.09 metres)";
    return false;
  }
  *out = ViewerProfile{"custom", v[0], v[1], v[2]};
  return true;
}

// For the first built-in profile at r = 1 this is 1 + 0.441 + 0.156 = 1.597. The fragment shader
// repeats the formula, so the two must change together.
float distortionFactor(const ViewerProfile& p, float r) {
  const float r2 = r * r;
  return 1.0f + p.k1 * r2 + p.k2 * r2 * r2;
}

float lensCentreInLeftEye(const ViewerProfile& p, float screenWidthMetres) {
  // Written as a negation so that NaN also counts as an unknown size.
  if (!(screenWidthMetres > 0.0f)) return 0.5f;
  const float eye = screenWidthMetres * 0.5f;
  // A 0.11 m screen with lenses 0.06 m apart gives (0.055 - 0.03) / 0.055, about 0.45. The clamp
  // keeps the centre inside the eye when the screen is narrower than the lens distance.
  return std::clamp((eye - p.interLensDistance * 0.5f) / eye, 0.1f, 0.9f);
}

LensDistortion::LensDistortion() {
  const unsigned v = compileStage(GL_VERTEX_SHADER, shaderPreamble(false) + kVertex);
  const unsigned f = compileStage(GL_FRAGMENT_SHADER, shaderPreamble(true) + kFragment);
  program_ = glCreateProgram();
  glAttachShader(program_, v);
  glAttachShader(program_, f);
  glLinkProgram(program_);
  // The attached shaders are only marked here; GL frees them along with the program.
  glDeleteShader(v);
  glDeleteShader(f);
  GLint ok = 0;
  glGetProgramiv(program_, GL_LINK_STATUS, &ok);
  if (!ok) {
    // The destructor does not run when a constructor throws, so the program is deleted by hand.
    glDeleteProgram(program_);
    throw GlError("render_gl: the lens pass does not link");
  }
  uSource_ = glGetUniformLocation(program_, "uSource");
  uEye_ = glGetUniformLocation(program_, "uEye");
  uCentre_ = glGetUniformLocation(program_, "uCentre");
  uK_ = glGetUniformLocation(program_, "uK");
  uAspect_ = glGetUniformLocation(program_, "uAspect");
  uTan_ = glGetUniformLocation(program_, "uTan");
  uFill_ = glGetUniformLocation(program_, "uFill");
  // A core profile draws only with a vertex array bound, even an empty one.
  glGenVertexArrays(1, &vao_);
}

LensDistortion::~LensDistortion() {
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  if (colour_) glDeleteTextures(1, &colour_);
  if (depth_) glDeleteRenderbuffers(1, &depth_);
  if (vao_) glDeleteVertexArrays(1, &vao_);
  if (program_) glDeleteProgram(program_);
}

unsigned LensDistortion::begin(int width, int height) {
  // Nothing is bound on this path, so the caller has to bind the returned framebuffer itself.
  if (fbo_ && width == width_ && height == height_) return fbo_;
  width_ = width;
  height_ = height;
  if (!fbo_) {
    glGenFramebuffers(1, &fbo_);
    glGenTextures(1, &colour_);
    glGenRenderbuffers(1, &depth_);
  }
  glBindTexture(GL_TEXTURE_2D, colour_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  // The texture has a single level; GL's default minifying filter expects mipmaps and would leave
  // it incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindRenderbuffer(GL_RENDERBUFFER, depth_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_);
  return fbo_;
}

// `target` must be as large as the size given to begin, and must not be that framebuffer, since
// its texture is being read. Scissor, depth test, blending and culling are left off and this
// pass's program stays in use, so later drawing must set its own state.
void LensDistortion::finish(unsigned target, const ViewerProfile& profile, float lensCentreLeft, float tanHalfFov) {
  glBindFramebuffer(GL_FRAMEBUFFER, target);
  glViewport(0, 0, width_, height_);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_BLEND);
  glDisable(GL_CULL_FACE);
  glUseProgram(program_);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, colour_);
  glUniform1i(uSource_, 0);
  glUniform2f(uK_, profile.k1, profile.k2);
  // Width over height of one eye: 1920 x 1080 gives 960 / 1080, about 0.89.
  const float eyeAspect = static_cast<float>(width_) * 0.5f / static_cast<float>(std::max(height_, 1));
  glUniform1f(uAspect_, eyeAspect);
  glUniform1f(uTan_, tanHalfFov);
  // At the top edge on the lens axis the radius is tanHalfFov, so dividing by the factor there
  // maps the edge onto itself. With a factor of 1.597 the centre is sampled at 1 / 1.597 of its
  // offset, thus magnified, while corners reach outside the picture and turn black.
  glUniform1f(uFill_, distortionFactor(profile, tanHalfFov));
  glBindVertexArray(vao_);
  for (int eye = 0; eye < 2; ++eye) {
    // The lenses sit symmetrically about the middle of the screen.
    const float cx = eye == 0 ? lensCentreLeft : 1.0f - lensCentreLeft;
    // Also picks the half of the source: the shader reads at (src.x + uEye) / 2, so the middle of
    // the right eye is at 0.75.
    glUniform1f(uEye_, static_cast<float>(eye));
    glUniform2f(uCentre_, cx, 0.5f);
    // The eyes' viewports as the backend lays them out.
    const int w = width_ / 2;
    glViewport(eye == 0 ? 0 : width_ - w, 0, w, height_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
  }
  glViewport(0, 0, width_, height_);
}

}  // namespace render_gl
