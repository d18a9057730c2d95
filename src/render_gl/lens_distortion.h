#pragma once
// The lens pass of a cardboard viewer. The viewer's lenses bend the picture outwards (pincushion);
// the phone shows each eye barrel-distorted about its lens centre so that the two cancel. A viewer
// describes itself by two radial coefficients k1, k2 (a point at tan-angle r from the lens axis is
// moved to r * (1 + k1 r^2 + k2 r^4)) and the distance between its lens centres, as cardboard viewer
// profiles do.
//
// The backend draws the frame's eyes into this pass's framebuffer (begin) and the pass then draws
// each eye into the real target, resampled through the distortion (finish).

#include <optional>
#include <string>
#include <string_view>

namespace render_gl {

struct ViewerProfile {
  std::string name;
  float k1 = 0.0f;
  float k2 = 0.0f;
  float interLensDistance = 0.06f;  // metres between the lens centres

  // The first cardboard viewer's profile; the default.
  static ViewerProfile cardboardV1() { return {"cardboard-v1", 0.441f, 0.156f, 0.06f}; }
  static ViewerProfile cardboardV2() { return {"cardboard-v2", 0.34f, 0.55f, 0.064f}; }
};

// "off" (no distortion: nullopt), "cardboard-v1", "cardboard-v2", or "K1,K2,SEPARATION" with the
// separation in metres (0.03 to 0.09). False with `error` set for anything else.
bool parseViewerProfile(std::string_view text, std::optional<ViewerProfile>* out, std::string* error);

// The distortion factor 1 + k1 r^2 + k2 r^4 at tan-angle radius r.
float distortionFactor(const ViewerProfile& p, float r);

// Where the left lens centre lies across the left half of the screen (0 its left edge, 1 the middle
// of the screen): the lenses sit `interLensDistance` apart about the middle of a screen
// `screenWidthMetres` wide. 0.5 when the screen's size is unknown; the right eye mirrors it.
float lensCentreInLeftEye(const ViewerProfile& p, float screenWidthMetres);

class LensDistortion {
 public:
  // Needs a current context; throws GlError when its program does not build.
  LensDistortion();
  ~LensDistortion();
  LensDistortion(const LensDistortion&) = delete;
  LensDistortion& operator=(const LensDistortion&) = delete;

  // The framebuffer to draw this frame's eyes into, `width` x `height` (resized when that changes).
  unsigned begin(int width, int height);
  // Draws the two eyes side by side into `target`, each barrel-distorted about its lens centre;
  // `tanHalfFov` is the tangent of half the eyes' vertical field of view.
  void finish(unsigned target, const ViewerProfile& profile, float lensCentreLeft, float tanHalfFov);

 private:
  unsigned fbo_ = 0, colour_ = 0, depth_ = 0, program_ = 0, vao_ = 0;
  int width_ = 0, height_ = 0;
  int uSource_ = -1, uEye_ = -1, uCentre_ = -1, uK_ = -1, uAspect_ = -1, uTan_ = -1, uFill_ = -1;
};

}  // namespace render_gl
