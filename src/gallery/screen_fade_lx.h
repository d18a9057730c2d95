#pragma once
// A full-screen colour overlay drawn after its camera has rendered. It fades from fadeColor to clear
// whenever it is enabled and whenever triggerFade(true) is called; the overlay is drawn only while a
// fade runs. The first three instances initialised are registered process-wide (instance1..3) so that
// the gallery's start-up can fade them all in.

#include <memory>

#include "platform/behaviour.h"
#include "platform/math.h"
#include "platform/routine.h"

namespace engine {
class Camera;
class Material;
}  // namespace engine

class ScreenFadeLX : public engine::Behaviour {
 public:
  static constexpr const char* kShaderName = "Luxmere/unlit Transparent Color";

  ScreenFadeLX() = default;
  // Copies the settings only: the copy has no material and is not registered.
  ScreenFadeLX(const ScreenFadeLX& o) : engine::Behaviour(o), fadeTime(o.fadeTime), fadeColor(o.fadeColor) {}
  ~ScreenFadeLX() override;

  float fadeTime = 2.0f;
  engine::Color fadeColor{0.0f, 0.0f, 0.0f, 1.0f};
  std::shared_ptr<engine::Material> fadeMaterial;
  bool isFading = false;
  engine::EndOfFrameAwaiter fadeInstruction;
  engine::RoutineId fadeRoutine;
  bool _inited = false;

  static ScreenFadeLX* instance1;
  static ScreenFadeLX* instance2;
  static ScreenFadeLX* instance3;
  // Empties the three slots (the registry outlives worlds; tests start from empty).
  static void resetRegistry();

  // Creates the overlay material and registers this instance in the first free slot.
  void Init();
  // Restarts the fade from the beginning; does nothing while the node is inactive.
  void triggerFade(bool isFadeIn);
  engine::Routine doFade(bool isFadeIn);

 protected:
  void onEnable() override;
  void onPostRender(engine::Camera& camera) override;
  void onDestroy() override;

 private:
  void unregister();
};
