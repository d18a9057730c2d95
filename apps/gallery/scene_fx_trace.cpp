/*
 * Sums the blink, flash and particle counters of a world's effect components into one status value
 * and prints it as a timed text line, next to the back-button menu's gestures. The menu is checked
 * on each observe call, the summary only on a tick and only when a counter is above zero. The menu
 * reference and the frame of the last printed gesture carry over between calls.
 */
#include "scene_fx_trace.h"

#include "gallery/platform_menu_kelvane.h"
#include "platform/material.h"
#include "platform/renderer.h"
#include "platform/texture.h"
#include "scene_fx/animate_eyes.h"
#include "scene_fx/eye_blink.h"
#include "scene_fx/language_support.h"
#include "scene_fx/mesh_particle_system.h"

namespace gallery_app {

SceneFxStatus sceneFxStatus(const engine::World& world) {
  SceneFxStatus s;
  for (const EyeBlink* b : world.findObjectsOfType<EyeBlink>()) s.blinks += b->blinkCount();
  for (const AnimateEyes* a : world.findObjectsOfType<AnimateEyes>()) s.flashes += a->blinkCount();
  bool first = true;
  for (const MeshParticleSystem* ps : world.findObjectsOfType<MeshParticleSystem>()) {
    // An empty system is left out altogether, so its bounds cannot stretch the extent.
    if (ps->ParticleCount() == 0) continue;
    ++s.swarms;
    s.particles += ps->ParticleCount();
    const engine::Bounds b = ps->ParticleBounds();
    // The first filled swarm replaces the box outright; growing a default Bounds would mix its own
    // starting box into the extent.
    if (first) {
      s.extent = b;
      first = false;
    } else {
      s.extent.encapsulate(b.min());
      s.extent.encapsulate(b.max());
    }
  }
  return s;
}

void SceneFxTrace::observe(engine::World& world, double now, bool tick, std::FILE* out) {
  // The world is searched on the first call, then only on ticks while no menu is held.
  if (!looked_ || (!menu_ && tick)) {
    looked_ = true;
    menu_ = world.findObjectOfType<PlatformMenuKelvane>();
  }
  if (const PlatformMenuKelvane* m = menu_.get(); m && m->lastActionFrame() != lastMenuFrame_) {
    lastMenuFrame_ = m->lastActionFrame();
    std::fprintf(out, "%8.3f  back key %s\n", now, PlatformMenuKelvane::toString(m->lastAction()));
  }
  if (!tick) return;
  const SceneFxStatus s = sceneFxStatus(world);
  if (!s.any()) return;
  std::fprintf(out, "%8.3f  effects  blinks %ld  eye flashes %ld", now, s.blinks, s.flashes);
  if (s.particles > 0) {
    const engine::Vec3 c = s.extent.center, e = s.extent.size();
    std::fprintf(out, "  swarm %zu particles, centre (%.2f, %.2f, %.2f), extent %.2f x %.2f x %.2f", s.particles, c.x,
                 c.y, c.z, e.x, e.y, e.z);
  }
  for (const Luxmere::LanguageSupport* l : world.findObjectsOfType<Luxmere::LanguageSupport>())
    for (const auto& m : l->Materials)
      if (m && m->mainTexture()) std::fprintf(out, "  %s texture %s", m->name.c_str(), m->mainTexture()->name.c_str());
  std::fprintf(out, "\n");
}

}  // namespace gallery_app
