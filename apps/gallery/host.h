#pragma once
// The headless host: owns the world with the demo content, opens the first scene, feeds the devices
// before each frame and steps frames at a fixed frame time.

#include <functional>

#include "demo/demo_content.h"
#include "platform/world.h"

class Gallery;

namespace gallery_app {

class Host {
 public:
  // Called before every frame with the frame time that frame will use (scripted input goes here).
  using Feed = std::function<void(engine::World&, float dt)>;

  // Registers the demo content (replacing any earlier scene registrations) and resets the
  // process-wide registries, so that one process can host several runs one after another.
  // Invalid content registers nothing; content() then holds its errors.
  Host(float framesPerSecond, const demo::DemoOptions& content);

  const demo::DemoContent& content() const { return content_; }

  engine::World& world() { return world_; }
  float frameTime() const { return frameTime_; }
  double now() const { return world_.time().time; }
  std::int64_t frames() const { return world_.time().frameCount; }

  // Opens the first scene of the demo (the loading scene).
  void open();
  void setFeed(Feed feed) { feed_ = std::move(feed); }
  // Called around every frame (after the feed, and after the step), for whatever watches the frames.
  using Hook = std::function<void(engine::World&)>;
  void setFrameHooks(Hook before, Hook after) {
    before_ = std::move(before);
    after_ = std::move(after);
  }
  void step();

  // The gallery behaviour once the gallery scene is active, else nullptr.
  Gallery* gallery() const;

 private:
  engine::World world_;
  float frameTime_;
  demo::DemoContent content_;
  Feed feed_;
  Hook before_, after_;
};

}  // namespace gallery_app
