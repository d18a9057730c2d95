/*
 * Advances a world by one fixed frame time per call: the feed runs first, then the before hook,
 * the world's step and the after hook, so a frame's input is in place before the world moves.
 */
#include "host.h"

#include "gallery/gallery.h"
#include "platform/application.h"
#include "platform/process_state.h"

namespace gallery_app {

Host::Host(float framesPerSecond, const demo::DemoOptions& content) : frameTime_(1.0f / framesPerSecond) {
  engine::resetProcessState();
  content_ = demo::registerDemoContent(content);
  engine::Application::setTargetFrameRate(static_cast<int>(framesPerSecond));
}

void Host::open() { world_.loadScene(demo::kLoadingScene, engine::LoadSceneMode::Single); }

void Host::step() {
  if (feed_) feed_(world_, frameTime_);
  if (before_) before_(world_);
  world_.step(frameTime_);
  if (after_) after_(world_);
}

// Looked up on every call, so no pointer is kept across scene changes.
Gallery* Host::gallery() const {
  engine::Node* root = world_.find("root");
  return root ? root->getComponent<Gallery>() : nullptr;
}

}  // namespace gallery_app
