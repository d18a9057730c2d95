/*
 * Cuts each text entry with splitEntry, reads its number with ParseFloat and passes it to
 * engine::Shader, floats first and keywords after, in list order, so the last of two entries with
 * the same name wins.
 */
#include "scene_fx/lx_set_global_shader_param.h"

#include <cmath>

#include "platform/material.h"
#include "platform/std_charconv.h"

namespace {

// The first two parts of `entry` split at '='; false when there is no '='.
bool splitEntry(std::string_view entry, std::string_view& name, std::string_view& value) {
  const std::size_t eq = entry.find('=');
  if (eq == std::string_view::npos) return false;
  name = entry.substr(0, eq);
  value = entry.substr(eq + 1);
  // A second '=' ends the value: "a=1=2" gives "1".
  const std::size_t next = value.find('=');
  if (next != std::string_view::npos) value = value.substr(0, next);
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool LxSetGlobalShaderParam::ParseFloat(std::string_view text, float& out) {
  text = trim(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  float v = 0.0f;
  const auto [end, ec] = engine::fromChars(text.data(), text.data() + text.size(), v);
  // The whole text must be consumed, so "1.5x" fails, as do infinities and NaN; out is then left
  // untouched.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

void LxSetGlobalShaderParam::onEnable() {
  float* floats[] = {&f1, &f2, &f3, &f4, &f5, &f6};
  for (std::size_t i = 0; i < cmd.size(); ++i) {
    std::string_view name, value;
    if (!splitEntry(cmd[i], name, value)) continue;
    float v = 0.0f;
    if (!ParseFloat(value, v)) v = 0.0f;
    engine::Shader::setGlobalFloat(name, v);
    // i counts skipped entries too: a malformed cmd[0] leaves f1 as it was and cmd[1] still goes
    // to f2.
    if (i < 6) *floats[i] = v;
  }
  bool* bools[] = {&b1, &b2, &b3, &b4, &b5};
  for (std::size_t j = 0; j < cmdBool.size(); ++j) {
    std::string_view name, value;
    if (!splitEntry(cmdBool[j], name, value)) continue;
    float v = 0.0f;
    // Only a parsed zero switches the keyword off: "0.0" disables it, while "off" or an empty
    // value enables it.
    const bool on = !(ParseFloat(value, v) && v == 0.0f);
    if (on)
      engine::Shader::enableKeyword(name);
    else
      engine::Shader::disableKeyword(name);
    if (j < 5) *bools[j] = on;
  }
}
