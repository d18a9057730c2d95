#include "enter.h"

#include "gallery/gallery.h"
#include "input/vr_input.h"

namespace gallery_app {

void EnterOnStart::beforeFrame(Gallery* g) {
  if (!g) return;
  switch (state_) {
    case State::Waiting:
      if (g->phase() != Gallery::Phase::Running) return;
      for (const auto& item : g->galleryItems)
        if (item.root && item.root->name() == name_) id_ = item.id;
      if (id_ < 0) return;
      // The row moves there as it does for the left and right buttons (an instant jump leaves the
      // gaze on the slot that stood in front before).
      g->selectionTarget = static_cast<float>(id_);
      state_ = State::Centred;
      return;
    case State::Centred:
      // The gaze settles on the centred painting first: a press while another one is hovered
      // would choose that one instead.
      if (g->currentSelection != static_cast<float>(id_) || g->duringTransition || g->hoverItem) return;
      if (++settled_ < kSettleFrames) return;
      Luxmere::VRInput::InjectButton(Luxmere::VRInput::Button::Main, 0.1f);
      state_ = State::Pressed;
      return;
    case State::Pressed:
      // Inside once the portal transition has run its course.
      if (g->insidePainting && !g->duringTransition && g->transT >= 1.0f) state_ = State::Inside;
      return;
    case State::Inside: return;
  }
}

}  // namespace gallery_app
