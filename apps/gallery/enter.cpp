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
      g->selectionTarget = static_cast<float>(id_);
      g->instantSelect = true;
      state_ = State::Centred;
      return;
    case State::Centred:
      if (g->currentSelection != static_cast<float>(id_) || g->duringTransition) return;
      Luxmere::VRInput::InjectButton(Luxmere::VRInput::Button::Main, 0.1f);
      state_ = State::Pressed;
      return;
    case State::Pressed:
      if (g->insidePainting) state_ = State::Inside;
      return;
    case State::Inside: return;
  }
}

}  // namespace gallery_app
