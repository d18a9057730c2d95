#include "host.h"

#include "gallery/gallery.h"
#include "gallery/node_lookup.h"
#include "gallery/screen_fade_lx.h"
#include "input/vr_input.h"
#include "platform/application.h"
#include "platform/camera.h"

namespace gallery_app {

Host::Host(float framesPerSecond, const demo::DemoOptions& content) : frameTime_(1.0f / framesPerSecond) {
  NodeLookup::reset();
  ScreenFadeLX::resetRegistry();
  Luxmere::VRInput::ResetState();
  engine::Application::reset();
  engine::SceneRegistry::reset();
  demo::registerDemoContent(content);
  engine::Application::setTargetFrameRate(static_cast<int>(framesPerSecond));
}

void Host::open() { world_.loadScene(demo::kLoadingScene, engine::LoadSceneMode::Single); }

void Host::step() {
  if (feed_) feed_(world_, frameTime_);
  if (before_) before_(world_);
  world_.step(frameTime_);
  if (after_) after_(world_);
}

Gallery* Host::gallery() const {
  engine::Node* root = world_.find("root");
  return root ? root->getComponent<Gallery>() : nullptr;
}

}  // namespace gallery_app
