/*
 * Holds the renderer's shader text as static tables, with the blend mode, flags and default
 * uniform values that go with each entry. A fragment body relies on the common fragment head for
 * its inputs, its output, the noise, the lighting and the portal test, so the head must precede
 * it. Some entries also bring a deform function for the vertex stage. Lookups hand out pointers
 * and references into these tables, which last as long as the program and are never changed.
 */
#include "render_gl/shader_library.h"

#include <iterator>

namespace render_gl {
namespace {

// A soft gallery light: a warm key from the ceiling, a cool fill from below, and ambient.
#define LX_LIGHTING                                                                                            \
  "vec3 lighting(vec3 n, vec3 worldPos) {\n"                                                                   \
  "  vec3 nn = length(n) > 0.0 ? normalize(n) : vec3(0.0, 0.0, -1.0);\n"                                       \
  "  vec3 toLight = normalize(vec3(0.0, 3.3, 2.6) - worldPos);\n"                                              \
  "  float key = max(dot(nn, toLight), 0.0);\n"                                                                \
  "  float fill = 0.5 + 0.5 * nn.y;\n"                                                                         \
  "  return vec3(1.0, 0.95, 0.86) * key * 0.62 + mix(vec3(0.34, 0.34, 0.37), vec3(0.36, 0.34, 0.32), fill);\n" \
  "}\n"

// Holds declarations only, with neither a version line nor a main. The outputs must agree in name
// and type with the inputs in kFragmentHead, or the program does not link. The attribute locations
// are fixed here, so vertex arrays have to feed position, normal, texture coordinates and colour
// at 0 to 3.
const char* kVertexHead =
    "layout(location = 0) in vec3 aPos;\n"
    "layout(location = 1) in vec3 aNormal;\n"
    "layout(location = 2) in vec2 aUv;\n"
    "layout(location = 3) in vec4 aColor;\n"
    "uniform mat4 uModel;\n"
    "uniform mat4 uView;\n"
    "uniform mat4 uProj;\n"
    "uniform float uTime;\n"
    "out vec3 vWorld;\n"
    "out vec3 vLocal;\n"
    "out vec3 vNormal;\n"
    "out vec2 vUv;\n"
    "out vec4 vColor;\n";

// hash21 turns a grid point into a repeatable value from 0 to 1, and valueNoise blends the four
// corners around p with a smooth curve, so the noise has no visible grid creases. portalClip drops
// fragments on the negative side of the plane, and only while _PortalClip is above 0.5; GL starts
// uniforms at 0, so a program that was never given the value clips nothing. It works on vWorld, so
// the plane must be in world space. The lighting replaces a zero normal, which normalize could not
// handle.
const char* kFragmentHead =
    "in vec3 vWorld;\n"
    "in vec3 vLocal;\n"
    "in vec3 vNormal;\n"
    "in vec2 vUv;\n"
    "in vec4 vColor;\n"
    "uniform float uTime;\n"
    "out vec4 fragColor;\n"
    "float hash21(vec2 p) {\n"
    "  p = fract(p * vec2(123.34, 456.21));\n"
    "  p += dot(p, p + 45.32);\n"
    "  return fract(p.x * p.y);\n"
    "}\n"
    "float valueNoise(vec2 p) {\n"
    "  vec2 i = floor(p);\n"
    "  vec2 f = fract(p);\n"
    "  vec2 u = f * f * (3.0 - 2.0 * f);\n"
    "  return mix(mix(hash21(i), hash21(i + vec2(1.0, 0.0)), u.x),\n"
    "             mix(hash21(i + vec2(0.0, 1.0)), hash21(i + vec2(1.0, 1.0)), u.x), u.y);\n"
    "}\n"
    // While the gallery room is shown its wall is a portal: the painting worlds keep to its far side.
    "uniform float _PortalClip;\n"
    "uniform float _PortalPlaneX;\n"
    "uniform float _PortalPlaneY;\n"
    "uniform float _PortalPlaneZ;\n"
    "uniform float _PortalPlaneW;\n"
    "void portalClip() {\n"
    "  vec4 plane = vec4(_PortalPlaneX, _PortalPlaneY, _PortalPlaneZ, _PortalPlaneW);\n"
    "  if (_PortalClip > 0.5 && dot(vec4(vWorld, 1.0), plane) < 0.0) discard;\n"
    "}\n" LX_LIGHTING;

// Several entries share this array and take different stretches of it: the sky uses the first two,
// the unlit opacity shader all three, and the painting starts at the second and takes one.
// Reordering or inserting values changes what those entries get. _MainTex_ST is scale in xy and
// offset in zw, so 1, 1, 0, 0 leaves texture coordinates as they are.
const UniformDefault kColorWhite[] = {
    {"_Color", {1, 1, 1, 1}}, {"_MainTex_ST", {1, 1, 0, 0}}, {"_Opacity", {1, 0, 0, 0}}};

// _PosAndSize has no default here. The wall shader cuts a hole centred on its xy, zw wide and
// high, in the mesh's own coordinates, only when z is above 0: (0, 1.5, 2, 1) removes x from -1 to
// 1 and y from 1 to 2. The added glow is strongest at world height 1.75 and x = 0, on faces that
// look along z.
const UniformDefault kWallDefaults[] = {{"_Color", {0.80f, 0.78f, 0.74f, 1}}, {"_MainTex_ST", {1, 1, 0, 0}}};
// The frame's highlight is worked out from a fixed point, (0, 1.7, 2.9), not from the camera, so
// it stays put when the viewer moves.
const UniformDefault kFrameDefaults[] = {{"_Color", {0.72f, 0.55f, 0.26f, 1}}};
// Far parts of the painting worlds haze into _HazeColor.rgb, by at most _HazeColor.a.
const UniformDefault kWorldMeshDefaults[] = {{"_Color", {1, 1, 1, 1}},
                                             {"_MainTex_ST", {1, 1, 0, 0}},
                                             {"_Cutoff", {0.02f, 0, 0, 0}},
                                             {"_HazeColor", {0.75f, 0.80f, 0.90f, 0.2f}}};
// A _GroundV of -1 keeps the ground fade off, as the shader applies it only above 0. Haze starts 6
// units from the fixed point (0, 1.7, 2.9) and grows by 1/60 per unit: 12 units away it is 0.1,
// and from 18 units it stays at the 0.2 in _HazeColor.a.
const UniformDefault kPaintingWorldDefaults[] = {{"_Color", {1, 1, 1, 1}},
                                                 {"_MainTex_ST", {1, 1, 0, 0}},
                                                 {"_GroundV", {-1, 0, 0, 0}},
                                                 {"_HazeColor", {0.75f, 0.80f, 0.90f, 0.2f}}};
// Multiplied by the vertex colour, alpha included, so a mesh can fade the beam along its length.
const UniformDefault kLaserDefaults[] = {{"_Color", {0.35f, 0.85f, 1.0f, 0.9f}}};

// The last two fields are the defaults and their count, typed by hand, so a longer array needs its
// number changed too. In the painting, noise below _Dissolve * 1.08 is cut away: at 0.5 the limit
// is 0.54, with a glowing rim up to 0.61, and at 1 nothing is left, as the noise never exceeds 1.
// The tunnel is black, hence invisible when added, at _AnimPos 0 and from 0.75 on, and at full
// strength from 0.08 to 0.45. Its swirl factor 25.13 is about 8 pi, four whole waves across u, so
// the seam closes.
const ShaderSource kSources[] = {
    {"Luxmere/Gallery Wall", nullptr,
     "uniform vec4 _Color;\n"
     "uniform vec4 _PosAndSize;\n"
     "uniform sampler2D _MainTex;\n"
     "uniform vec4 _MainTex_ST;\n"
     "void main() {\n"
     "  vec2 d = abs(vLocal.xy - _PosAndSize.xy);\n"
     "  if (_PosAndSize.z > 0.0 && d.x < _PosAndSize.z * 0.5 && d.y < _PosAndSize.w * 0.5) discard;\n"
     "  vec3 base = _Color.rgb * texture(_MainTex, vUv * _MainTex_ST.xy + _MainTex_ST.zw).rgb;\n"
     "  float grain = valueNoise(vWorld.xz * 9.0 + vWorld.y * 7.0) * 0.05;\n"
     "  vec3 c = base * lighting(vNormal, vWorld) * (0.97 + grain);\n"
     "  float pool = exp(-pow((vWorld.y - 1.75) / 0.9, 2.0)) * exp(-pow(vWorld.x / 3.0, 2.0));\n"
     "  c += base * pool * 0.16 * step(0.5, abs(vNormal.z));\n"
     "  fragColor = vec4(c, 1.0);\n"
     "}\n",
     Blend::Opaque, true, false, false, kWallDefaults, 2},
    {"Luxmere/Frame", nullptr,
     "uniform vec4 _Color;\n"
     "void main() {\n"
     "  vec3 n = normalize(vNormal);\n"
     "  float sheen = pow(max(dot(reflect(normalize(vWorld - vec3(0.0, 1.7, 2.9)), n), normalize(vec3(0.0, 3.3, 2.6) - "
     "vWorld)), 0.0), 12.0);\n"
     "  vec3 c = _Color.rgb * lighting(n, vWorld) + vec3(1.0, 0.9, 0.6) * sheen * 0.45;\n"
     "  fragColor = vec4(c, 1.0);\n"
     "}\n",
     Blend::Opaque, true, false, false, kFrameDefaults, 1},
    {"Luxmere/Painting", nullptr,
     "uniform sampler2D _MainTex;\n"
     "uniform vec4 _MainTex_ST;\n"
     "uniform float _Dissolve;\n"
     "uniform float _EmissiveMul;\n"
     "void main() {\n"
     "  vec2 uv = vUv * _MainTex_ST.xy + _MainTex_ST.zw;\n"
     "  float n = valueNoise(vUv * 9.0) * 0.65 + valueNoise(vUv * 31.0) * 0.35;\n"
     "  float cut = _Dissolve * 1.08;\n"
     "  if (_Dissolve > 0.0 && n < cut) discard;\n"
     "  vec3 tex = texture(_MainTex, uv).rgb;\n"
     "  vec3 c = tex * (0.82 + 0.18 * lighting(vNormal, vWorld)) * (1.0 + _EmissiveMul * 0.35);\n"
     "  float edge = _Dissolve > 0.0 ? 1.0 - smoothstep(cut, cut + 0.07, n) : 0.0;\n"
     "  c = mix(c, vec3(1.0, 0.72, 0.32) * 1.6, edge);\n"
     "  fragColor = vec4(c, 1.0);\n"
     "}\n",
     Blend::Opaque, true, false, true, kColorWhite + 1, 1},
    {"Luxmere/Painting World", nullptr,
     "uniform sampler2D _MainTex;\n"
     "uniform vec4 _MainTex_ST;\n"
     "uniform vec4 _Color;\n"
     "uniform float _EdgeFade;\n"
     "uniform float _GroundV;\n"
     "uniform float _TopFade;\n"
     "uniform vec4 _HazeColor;\n"
     "void main() {\n"
     "  portalClip();\n"
     "  vec4 t = texture(_MainTex, vUv * _MainTex_ST.xy + _MainTex_ST.zw) * _Color;\n"
     "  if (_EdgeFade > 0.0) t.a *= smoothstep(0.0, _EdgeFade, vUv.x) * smoothstep(0.0, _EdgeFade, 1.0 - vUv.x);\n"
     "  if (_TopFade > 0.0) t.a *= smoothstep(0.0, _TopFade, 1.0 - vUv.y);\n"
     "  // A board standing in the ground melts into it instead of ending on a straight line.\n"
     "  if (_GroundV > 0.0) t.a *= smoothstep(_GroundV, _GroundV + 0.07, vUv.y);\n"
     "  if (t.a < 0.02) discard;\n"
     "  float haze = clamp((length(vWorld - vec3(0.0, 1.7, 2.9)) - 6.0) / 60.0, 0.0, _HazeColor.a);\n"
     "  vec3 c = mix(t.rgb, _HazeColor.rgb, haze);\n"
     "  fragColor = vec4(c, t.a);\n"
     "}\n",
     Blend::Alpha, false, true, true, kPaintingWorldDefaults, 4},
    {"Luxmere/World Mesh", nullptr,
     "uniform sampler2D _MainTex;\n"
     "uniform vec4 _MainTex_ST;\n"
     "uniform vec4 _Color;\n"
     "uniform float _Cutoff;\n"
     "uniform vec4 _HazeColor;\n"
     "void main() {\n"
     "  portalClip();\n"
     "  vec4 t = texture(_MainTex, vUv * _MainTex_ST.xy + _MainTex_ST.zw) * _Color * vColor;\n"
     "  if (t.a < _Cutoff) discard;\n"
     "  float haze = clamp((length(vWorld - vec3(0.0, 1.7, 2.9)) - 6.0) / 60.0, 0.0, _HazeColor.a);\n"
     "  fragColor = vec4(mix(t.rgb, _HazeColor.rgb, haze), 1.0);\n"
     "}\n",
     Blend::Opaque, true, true, false, kWorldMeshDefaults, 4},
    // A painting world's sky dome: unlit, opaque and writing no depth, drawn first (its material's
    // queue) so that everything of the world draws over it.
    {"Luxmere/Sky", nullptr,
     "uniform sampler2D _MainTex;\n"
     "uniform vec4 _MainTex_ST;\n"
     "uniform vec4 _Color;\n"
     "void main() {\n"
     "  vec4 t = texture(_MainTex, vUv * _MainTex_ST.xy + _MainTex_ST.zw) * _Color;\n"
     "  fragColor = vec4(t.rgb, 1.0);\n"
     "}\n",
     Blend::Opaque, false, true, false, kColorWhite, 2},
    {"Luxmere/Unlit Opacity", nullptr,
     "uniform sampler2D _MainTex;\n"
     "uniform vec4 _MainTex_ST;\n"
     "uniform vec4 _Color;\n"
     "uniform float _Opacity;\n"
     "void main() {\n"
     "  vec4 t = texture(_MainTex, vUv * _MainTex_ST.xy + _MainTex_ST.zw) * _Color * vColor;\n"
     "  fragColor = vec4(t.rgb, t.a * clamp(_Opacity, 0.0, 1.0));\n"
     "}\n",
     Blend::Alpha, false, true, false, kColorWhite, 3},
    {"Luxmere/unlit Transparent Color", nullptr,
     "uniform vec4 _Color;\n"
     "void main() { fragColor = _Color; }\n",
     Blend::Alpha, false, true, false, nullptr, 0},
    {"Luxmere/Tunnel",
     "uniform float _rectW;\n"
     "uniform float _rectH;\n"
     "vec3 deform(vec3 p) { return vec3(p.x * max(_rectW, 0.01), p.y * max(_rectH, 0.01), p.z); }\n",
     "uniform float _AnimPos;\n"
     "uniform float _ResetTimeStamp;\n"
     "void main() {\n"
     "  float t = uTime - _ResetTimeStamp;\n"
     "  float along = vUv.y;\n"
     "  float rings = 0.5 + 0.5 * sin(along * 38.0 - t * 5.0 - _AnimPos * 40.0);\n"
     "  float swirl = 0.5 + 0.5 * sin(vUv.x * 25.13 + along * 9.0 + t * 1.7);\n"
     "  float show = smoothstep(0.0, 0.08, _AnimPos) * (1.0 - smoothstep(0.45, 0.75, _AnimPos));\n"
     "  float fade = (1.0 - along) * (0.35 + 0.65 * along * 4.0 * (1.0 - along));\n"
     "  vec3 c = mix(vec3(0.10, 0.22, 0.80), vec3(0.70, 0.30, 0.95), swirl) * (0.15 + rings * 0.55);\n"
     "  fragColor = vec4(c * show * fade, 1.0);\n"
     "}\n",
     Blend::Additive, false, true, false, nullptr, 0},
    {"Luxmere/Laser", nullptr,
     "uniform vec4 _Color;\n"
     "void main() { fragColor = vec4(_Color.rgb * vColor.rgb, _Color.a * vColor.a); }\n",
     Blend::Alpha, false, true, false, kLaserDefaults, 1},
    {"Luxmere/Camera Bound", nullptr,
     "uniform float _Intensity;\n"
     "uniform vec4 _DeformDir;\n"
     "void main() {\n"
     "  portalClip();\n"
     "  float grid = step(0.92, fract(vUv.x * 24.0)) + step(0.92, fract(vUv.y * 12.0));\n"
     "  fragColor = vec4(vec3(0.25, 0.65, 1.0) * (0.3 + grid), clamp(_Intensity * 0.25, 0.0, 0.8));\n"
     "}\n",
     Blend::Additive, false, true, false, nullptr, 0},
};

// Nearly black by default. The overlay multiplies its texture by this colour and drops fragments
// with alpha under 0.02.
const UniformDefault kOverlayDefaults[] = {{"_Color", {0.12f, 0.10f, 0.08f, 1}}, {"_MainTex_ST", {1, 1, 0, 0}}};
// The glow falls off with the square of the distance left to the rim, reaching 0 at the middle of
// each quad edge. Its flicker stays between 0.8 and 1 and is shifted by world x, so neighbouring
// glows do not pulse together.
const UniformDefault kGlowDefaults[] = {{"_Color", {1.0f, 0.72f, 0.32f, 1}}};
// The alpha passes through unchanged; the moving ripples only mix up to 35 percent of a pale blue
// into the colour.
const UniformDefault kWaterDefaults[] = {{"_Color", {0.25f, 0.42f, 0.65f, 0.55f}}};
// _ColorRampOffset is the part of the ring still to be filled: 1 shows it empty, 0.25 three
// quarters full, 0 complete. The angle starts at the top of the texture square and grows towards
// larger u. The unfilled part stays visible at a quarter of the alpha.
const UniformDefault kCursorDefaults[] = {{"_Color", {0.0f, 0.643f, 1.0f, 1}}, {"_ColorRampOffset", {1, 0, 0, 0}}};
// Each particle takes two neighbouring texels of _ParticleTransforms: position with the scale in
// w, then a rotation quaternion, which must have unit length or the shape is distorted. Texels are
// counted along rows, so with a width of 8 instance 5 starts at texel 10 and reads (2, 1) and (3,
// 1). The texture therefore needs two texels for each instance drawn.
const UniformDefault kParticleDefaults[] = {{"_Color", {1.0f, 0.88f, 0.45f, 1}}};

// The effects of the painting worlds: overlays (eyes and other painted parts), glows, water, the
// back button's timer cursor, and particle swarms placed from their float texture by instancing.
const ShaderSource kEffectSources[] = {
    {"Luxmere/Painting Overlay", nullptr,
     "uniform sampler2D _MainTex;\n"
     "uniform vec4 _MainTex_ST;\n"
     "uniform vec4 _Color;\n"
     "void main() {\n"
     "  portalClip();\n"
     "  vec4 t = texture(_MainTex, vUv * _MainTex_ST.xy + _MainTex_ST.zw) * _Color;\n"
     "  if (t.a < 0.02) discard;\n"
     "  fragColor = t;\n"
     "}\n",
     Blend::Alpha, false, true, false, kOverlayDefaults, 2},
    {"Luxmere/Painting Glow", nullptr,
     "uniform vec4 _Color;\n"
     "void main() {\n"
     "  portalClip();\n"
     "  float d = length(vUv - vec2(0.5)) * 2.0;\n"
     "  float g = clamp(1.0 - d, 0.0, 1.0);\n"
     "  float flicker = 0.9 + 0.1 * sin(uTime * 7.0 + vWorld.x * 13.0);\n"
     "  fragColor = vec4(_Color.rgb * g * g * flicker, 1.0);\n"
     "}\n",
     Blend::Additive, false, true, false, kGlowDefaults, 1},
    {"Luxmere/Painting Water", nullptr,
     "uniform vec4 _Color;\n"
     "void main() {\n"
     "  portalClip();\n"
     "  float r = 0.5 + 0.5 * sin(vWorld.x * 9.0 + uTime * 1.3) * sin(vWorld.z * 7.0 - uTime * 1.1);\n"
     "  vec3 c = mix(_Color.rgb, vec3(0.85, 0.92, 1.0), r * 0.35);\n"
     "  fragColor = vec4(c, _Color.a);\n"
     "}\n",
     Blend::Alpha, false, true, false, kWaterDefaults, 1},
    {"Luxmere/Cursor Timer", nullptr,
     "uniform vec4 _Color;\n"
     "uniform float _ColorRampOffset;\n"
     "void main() {\n"
     "  vec2 d = vUv - vec2(0.5);\n"
     "  float r = length(d) * 2.0;\n"
     "  float ring = smoothstep(0.62, 0.68, r) * (1.0 - smoothstep(0.92, 0.98, r));\n"
     "  float turn = fract(atan(d.x, d.y) / 6.2831853 + 1.0);\n"
     "  float filled = step(turn, 1.0 - clamp(_ColorRampOffset, 0.0, 1.0));\n"
     "  fragColor = vec4(_Color.rgb, _Color.a * ring * (0.25 + 0.75 * filled));\n"
     "}\n",
     Blend::Alpha, false, true, false, kCursorDefaults, 2},
    {"Luxmere/Mesh Particles",
     "uniform sampler2D _ParticleTransforms;\n"
     "vec3 rotateByQuat(vec4 q, vec3 v) {\n"
     "  vec3 t = 2.0 * cross(q.xyz, v);\n"
     "  return v + q.w * t + cross(q.xyz, t);\n"
     "}\n"
     "vec3 deform(vec3 p) {\n"
     "  int w = textureSize(_ParticleTransforms, 0).x;\n"
     "  int i = gl_InstanceID * 2;\n"
     "  vec4 pose = texelFetch(_ParticleTransforms, ivec2(i % w, i / w), 0);\n"
     "  vec4 q = texelFetch(_ParticleTransforms, ivec2((i + 1) % w, (i + 1) / w), 0);\n"
     "  return pose.xyz + rotateByQuat(q, p * pose.w);\n"
     "}\n",
     "uniform vec4 _Color;\n"
     "void main() {\n"
     "  portalClip();\n"
     "  float d = length(vUv - vec2(0.5)) * 2.0;\n"
     "  float g = clamp(1.0 - d, 0.0, 1.0);\n"
     "  fragColor = vec4(_Color.rgb * g, 1.0);\n"
     "}\n",
     Blend::Additive, false, true, false, kParticleDefaults, 1},
};

// Needs no texture and no uniform values, so it can draw with nothing set. The stripes follow
// gl_FragCoord and repeat every 24 pixels of x + y, so they stay fixed to the screen and not to
// the surface, which makes an object drawn this way easy to spot.
const ShaderSource kFallback{"(fallback)",
                             nullptr,
                             "void main() {\n"
                             "  float stripe = step(0.5, fract((gl_FragCoord.x + gl_FragCoord.y) / 24.0));\n"
                             "  fragColor = vec4(mix(vec3(1.0, 0.0, 1.0), vec3(1.0, 0.9, 0.0), stripe * 0.25), 1.0);\n"
                             "}\n",
                             Blend::Opaque,
                             true,
                             true,
                             false,
                             nullptr,
                             0};

// White and fully opaque, so text shows even when neither colour nor opacity has been set.
const UniformDefault kTextDefaults[] = {
    {"_Color", {1, 1, 1, 1}}, {"_Opacity", {1, 0, 0, 0}}, {"uTextColor", {1, 1, 1, 1}}};

// The font texture's red channel is how much of the pixel a glyph covers. It scales only the
// alpha, leaving the colour at full strength so that edges blend without a dark rim. _Opacity is
// clamped, so a value above 1 cannot push the alpha past that of uTextColor.
const ShaderSource kText{"(text)",
                         nullptr,
                         "uniform sampler2D uFont;\n"
                         "uniform vec4 uTextColor;\n"
                         "uniform float _Opacity;\n"
                         "void main() {\n"
                         "  float cover = texture(uFont, vUv).r;\n"
                         "  fragColor = vec4(uTextColor.rgb, uTextColor.a * cover * clamp(_Opacity, 0.0, 1.0));\n"
                         "}\n",
                         Blend::Alpha,
                         false,
                         true,
                         false,
                         kTextDefaults,
                         3};

}  // namespace

// Names are compared exactly, upper and lower case included: "Luxmere/unlit Transparent Color" is
// found only with its small u. An unknown name gives nullptr, so the caller has to check before
// use. The pointer stays valid and must not be freed.
const ShaderSource* findShaderSource(std::string_view name) {
  for (const ShaderSource& s : kSources)
    if (name == s.name) return &s;
  // Searched second, so a name present in both tables would resolve to the entry in kSources.
  for (const ShaderSource& s : kEffectSources)
    if (name == s.name) return &s;
  return nullptr;
}

// A view of kSources alone; the entries of kEffectSources are reached by name through
// findShaderSource.
std::span<const ShaderSource> shaderSources() { return kSources; }

// This entry and the text one are in neither table, so a search by name does not find them.
const ShaderSource& fallbackShaderSource() { return kFallback; }
const ShaderSource& textShaderSource() { return kText; }
// Goes after the version and precision lines, which GLSL wants ahead of any declaration, and
// before an entry's deform, which may use what it declares.
const char* commonVertexHead() { return kVertexHead; }
const char* commonFragmentHead() { return kFragmentHead; }

}  // namespace render_gl
