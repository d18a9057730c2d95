#pragma once
// The behaviour of the first scene: loads the gallery scene in the background with its activation
// held back while a loading indicator fades in, fades the indicator out once the load is nearly done,
// then lets the scene activate and switches its own node off.

#include <memory>
#include <string>

#include "platform/behaviour.h"
#include "platform/routine.h"

namespace engine {
class Material;
}

class LoadingSceneScript : public engine::Behaviour {
 public:
  // Load progress from which the indicator fades out; a held load stops short of 1.
  static constexpr float kFadeOutProgress = 0.85f;

  LoadingSceneScript() = default;
  LoadingSceneScript(const LoadingSceneScript&) = default;

  float fadeDuration = 0.5f;
  std::string sceneName = "start";
  std::shared_ptr<engine::Material> fadeMaterial;
  std::string fadeProperty = "_Opacity";
  float fadeMaxValue = 1.0f;

  engine::Routine LoadFirstScene();

 protected:
  void start() override;

 private:
  float stepValue(float v, float direction) const;
  void setIndicator(float v);
};
