/*
 * Installs a replacement shader on the camera of the behaviour's own node when enabled and resets
 * it when disabled; a node without a camera is skipped.
 */
#include "scene_fx/camera_replacement_shaders.h"

#include "platform/camera.h"
#include "platform/log.h"
#include "platform/material.h"

void wireframe::start() {
  wireshader = engine::Shader::find(kShaderName);
  if (!wireshader) engine::Log::warning("wireshader NULL 1!");
}

void wireframe::onEnable() {
  // Before the first frame's look-up there is no shader yet: the replacement starts at the next enable.
  if (!wireshader) return;
  if (auto* cam = getComponent<engine::Camera>()) cam->setReplacementShader(wireshader, "RenderType");
}

void wireframe::onDisable() {
  if (auto* cam = getComponent<engine::Camera>()) cam->resetReplacementShader();
}

void ReplaceShaderForCamera::onEnable() {
  if (auto* cam = getComponent<engine::Camera>()) cam->setReplacementShader(shader, argument);
  curShader = shader;
}

void ReplaceShaderForCamera::onDisable() {
  if (auto* cam = getComponent<engine::Camera>()) cam->resetReplacementShader();
}

void ReplaceShaderForCamera::update() {
  // The test compares pointers, so a new argument alone waits for the next shader change or
  // enable. curShader is updated even without a camera, which keeps this test quiet until shader
  // changes again.
  if (shader == curShader) return;
  if (auto* cam = getComponent<engine::Camera>()) {
    cam->resetReplacementShader();
    cam->setReplacementShader(shader, argument);
  }
  curShader = shader;
}
