#pragma once
// Camera-wide replacement shaders: `wireframe` renders everything with the content shader
// "Luxmere/replace Wireframe" while enabled; ReplaceShaderForCamera renders with any shader, matched
// by a tag, and follows changes of that shader every frame. Both sit on a camera's node.

#include <memory>
#include <string>

#include "platform/behaviour.h"

namespace engine {
class Shader;
}

class wireframe : public engine::Behaviour {
 public:
  static constexpr const char* kShaderName = "Luxmere/replace Wireframe";

  wireframe() = default;
  wireframe(const wireframe&) = default;

  std::shared_ptr<engine::Shader> wireshader;

 protected:
  void start() override;
  void onEnable() override;
  void onDisable() override;
};

class ReplaceShaderForCamera : public engine::Behaviour {
 public:
  ReplaceShaderForCamera() = default;
  ReplaceShaderForCamera(const ReplaceShaderForCamera&) = default;

  std::string argument = "RenderType";
  std::shared_ptr<engine::Shader> shader;
  std::shared_ptr<engine::Shader> curShader;

 protected:
  void onEnable() override;
  void onDisable() override;
  void update() override;
};
