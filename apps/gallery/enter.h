#pragma once
// --enter NAME: once start-up is over, the row moves to the named painting and it is entered as a
// visitor pressing main would (an injected Main press), for the window and for headless runs.

#include <string>

#include "platform/world.h"

class Gallery;

namespace gallery_app {

class EnterOnStart {
 public:
  enum class State { Waiting, Centred, Pressed, Inside };

  explicit EnterOnStart(std::string name) : name_(std::move(name)) {}

  // Call before every frame with the gallery (null until its scene is active).
  void beforeFrame(Gallery* g);
  State state() const { return state_; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
  State state_ = State::Waiting;
  int id_ = -1;
  static constexpr int kSettleFrames = 3;
  int settled_ = 0;
};

}  // namespace gallery_app
