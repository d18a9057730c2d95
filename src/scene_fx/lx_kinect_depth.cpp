/*
 * Binds the shared depth texture to the node's shared material at every update, and does nothing
 * while no texture is set.
 */
#include "scene_fx/lx_kinect_depth.h"

#include "platform/material.h"
#include "platform/process_state.h"
#include "platform/renderer.h"

void LxAccessKinectDepth::update() {
  if (!LxKinectDepth::texture) return;
  auto* r = getComponent<engine::MeshRenderer>();
  if (!r) return;
  if (auto m = r->sharedMaterial()) m->setTexture("_MainTex", LxKinectDepth::texture);
}

namespace {
// The initializer registers the reset, which releases the static texture; the constant itself is
// never read.
[[maybe_unused]] const bool kKinectDepthReset =
    engine::registerProcessReset("LxKinectDepth", [] { LxKinectDepth::texture.reset(); });
}  // namespace
