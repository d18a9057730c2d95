#pragma once
// An in-headset plus/minus control for one global shader float: two gaze-hover buttons (`inc`,
// `dec`) whose options are named after the parameter, clicked with the primary pointer button, and a
// text mesh that shows the value. It belongs with the painting scenes' rendering utilities, and
// lives here because it is built on the gaze-hover options of this layer.

#include <string>

#include "platform/behaviour.h"
#include "platform/node_ref.h"

class LxVRIncDec : public engine::Behaviour {
 public:
  LxVRIncDec() = default;
  LxVRIncDec(const LxVRIncDec&) = default;

  float min = 0.0f;
  float max = 1.0f;
  float stepSize = 0.05f;
  std::string displayPrefix;
  engine::NodeRef inc;
  engine::NodeRef dec;
  engine::NodeRef text;
  std::string ShaderParam;

 protected:
  void start() override;
  void update() override;

 private:
  void showValue(float v);
};
