#pragma once
// Keeps a camera-fixed overlay (texts and panels in front of the camera) inside every view it is
// seen in. The overlay is authored for one view; side-by-side stereo halves each eye's width, and
// each eye sees the overlay shifted by half the eye separation towards the other eye, so wide texts
// would run into the seam between the eyes. Every frame, before rendering, the node's scale is set
// so that `contentHalfWidth` (metres, at the node's distance in front of the camera) fits the
// narrowest view with `margin` (a fraction of the view's half-width) to spare; never above 1.

#include "platform/behaviour.h"

class OverlayFit : public engine::Behaviour {
 public:
  OverlayFit() = default;
  OverlayFit(const OverlayFit& o)
      : engine::Behaviour(o), contentHalfWidth(o.contentHalfWidth), margin(o.margin), eyeSeparation(o.eyeSeparation) {}

  float contentHalfWidth = 0.25f;
  float margin = 0.12f;
  float eyeSeparation = 0.064f;  // as the stereo renderer places the eyes

  // The scale for a view of `aspect` (width over height) and vertical field of view `fovDegrees`, at
  // `distance` in front of the eye(s); `stereo` adds the shift of each eye's view.
  float FitScale(float aspect, float fovDegrees, float distance, bool stereo) const;

 protected:
  void lateUpdate() override;
};
