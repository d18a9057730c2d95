/*
 * Steps a global shader float up or down when a click lands while one of its two options is the
 * hovered one. The link to the buttons is by name only: start() writes the option names that
 * update() later compares.
 */
#include "gallery/lx_vr_inc_dec.h"

#include <sstream>

#include "gallery/look_hover.h"
#include "platform/input.h"
#include "platform/material.h"
#include "platform/text_mesh.h"
#include "platform/world.h"

namespace {

void nameOption(const engine::NodeRef& n, const std::string& name) {
  if (engine::Node* node = n.get())
    if (auto* h = node->getComponent<LookHover>()) h->optionName = name;
}

}  // namespace

void LxVRIncDec::start() {
  // The parameter name is part of the option, which keeps controls for different parameters apart.
  nameOption(inc, ShaderParam + "inc");
  nameOption(dec, ShaderParam + "dec");
  showValue(engine::Shader::getGlobalFloat(ShaderParam));
}

void LxVRIncDec::update() {
  const auto hovered = LookHover::GetHoveringOptionName(0);
  if (!hovered || !world().service<engine::Input>().getMouseButtonDown(0)) return;
  // Read afresh on each click, so a change made elsewhere is the starting point. At 0.98 a step of
  // 0.05 stops at a max of 1.
  float v = engine::Shader::getGlobalFloat(ShaderParam);
  if (*hovered == ShaderParam + "inc") {
    v = engine::clampf(v + stepSize, min, max);
    engine::Shader::setGlobalFloat(ShaderParam, v);
  } else if (*hovered == ShaderParam + "dec") {
    v = engine::clampf(v - stepSize, min, max);
    engine::Shader::setGlobalFloat(ShaderParam, v);
  }
  showValue(v);
}

void LxVRIncDec::showValue(float v) {
  engine::Node* n = text.get();
  auto* t = n ? n->getComponent<engine::TextMesh>() : nullptr;
  if (!t) return;
  std::ostringstream s;
  s << displayPrefix << v;
  t->text = s.str();
}
