#pragma once
// Sets global shader floats and keywords from text entries "name=value" whenever it is enabled, and
// mirrors the first parsed values in f1..f6 and b1..b5.

#include <string>
#include <string_view>
#include <vector>

#include "platform/behaviour.h"

class LxSetGlobalShaderParam : public engine::Behaviour {
 public:
  LxSetGlobalShaderParam() = default;
  LxSetGlobalShaderParam(const LxSetGlobalShaderParam&) = default;

  bool EnableEdit = false;
  float f1 = 0.5f, f2 = 0.5f, f3 = 0.5f, f4 = 0.5f, f5 = 0.5f, f6 = 0.5f, f7 = 0.5f;
  std::vector<std::string> cmd;
  bool b1 = false, b2 = false, b3 = false, b4 = false, b5 = false;
  std::vector<std::string> cmdBool;

  // The float in `text` (surrounding spaces allowed); false when it is not a number.
  static bool ParseFloat(std::string_view text, float& out);

 protected:
  void onEnable() override;
};
