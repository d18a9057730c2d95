// The portal transition into and out of a painting: the request, the transition step that drives
// the portal, tunnel and painting materials and the adjustment nodes, and the ambience levels.

#include <algorithm>
#include <cmath>
#include <string>

#include "gallery/gallery.h"
#include "gallery/node_lookup.h"
#include "platform/audio.h"
#include "platform/material.h"
#include "platform/renderer.h"
#include "platform/world.h"

using engine::Quat;
using engine::Vec3;
using engine::Vec4;

namespace {

// The function-local static keeps the id, so the name is looked up on the first call and later
// frames reuse the stored number. The three functions below work the same way.
int posAndSizeId() {
  static const int id = engine::Shader::propertyToId("_PosAndSize");
  return id;
}
int animPosId() {
  static const int id = engine::Shader::propertyToId("_AnimPos");
  return id;
}
int dissolveId() {
  static const int id = engine::Shader::propertyToId("_Dissolve");
  return id;
}
int resetTimeStampId() {
  static const int id = engine::Shader::propertyToId("_ResetTimeStamp");
  return id;
}

// Gives a non-owning pointer, or null when the node, its renderer or the material is absent.
// Callers test it and use it at once, so a slot lacking one of these skips that effect.
engine::Material* materialOf(engine::Node* n) {
  if (!n) return nullptr;
  auto* r = n->getComponent<engine::Renderer>();
  return r ? r->material().get() : nullptr;
}

void setMixer(const std::shared_ptr<engine::AudioMixerGroup>& group, const char* name, float db) {
  if (!group) return;
  if (auto mixer = group->audioMixer()) mixer->setFloat(name, db);
}

// Eases 0..1 with zero slope at both ends: 0.25 gives 0.15625 and 0.5 gives 0.5. It does not
// clamp, so callers deal with inputs outside 0..1 first.
float hermite01(float u) { return u * u * (3.0f - 2.0f * u); }

}  // namespace

// The floor keeps log10 away from zero, where it would yield minus infinity. An amplitude of 1
// gives 0 dB, 0.5 about -6 dB, and anything under 1e-6 (-120 dB) drops straight to -1000.
float Gallery::toDB(float a) { return a < 1e-6f ? -1000.0f : 20.0f * std::log10(a); }

engine::Routine Gallery::FadeOut(engine::AudioSource* audioSource, float FadeTime) {
  // The source belongs to the gallery scene and outlives the routine, which stops with the gallery.
  // A fresh entry restarts the portal sound. A fade begun before it (a reversal taken so early that
  // the leave ended within the fade) would silence the new entry's sound: it hands the source back
  // at the volume it leaves every source at, and lets it play.
  const int restarts = portalSoundRestarts_;
  while (true) {
    if (portalSoundRestarts_ != restarts) {
      audioSource->setVolume(1.0f);
      co_return;
    }
    if (audioSource->volume() > 0.0f) {
      const float dt = audioSource->world().time().deltaTime;
      // The slope is fixed, so a source at full volume takes FadeTime seconds and a quieter one
      // less: with 0.3 s and a 0.015 s frame, each step removes 0.05.
      audioSource->setVolume(std::max(0.0f, audioSource->volume() - dt / FadeTime));
      co_await engine::nextFrame();
    } else {
      audioSource->stop();
      // Restored after the stop, so the jump back to full volume is not heard and the next play
      // does not start silent.
      audioSource->setVolume(1.0f);
      co_return;
    }
  }
}

void Gallery::setMainWallRect(engine::Vec4 v) {
  if (engine::Material* m = materialOf(GalleryMainWall)) m->setVector(posAndSizeId(), v);
}

void Gallery::frameRequest(FrameValues& fv) {
  GalleryItem* cur = currentlySelectedItem;
  if (fv.action && !insidePainting && cur && !cur->isLoaded) {
    // The scene is still loading: park the entry until it is ready.
    if (!triggerActionAfterLoad) {
      if (cur->loading) cur->loading->setActive(true);
      triggerActionAfterLoad = cur;
    }
    // Also cleared when another slot is already parked, so a further request neither replaces the
    // parked slot nor starts a transition.
    fv.action = false;
  }
  bool goOn = fv.action;
  if (triggerActionAfterLoad && triggerActionAfterLoad->isLoaded) {
    GalleryItem* parked = triggerActionAfterLoad;
    // Cleared before the checks that follow, so a parked entry gets one chance. If the visitor has
    // selected another slot meanwhile, it lapses unless this frame brings its own request.
    triggerActionAfterLoad = nullptr;
    goOn = fv.action || parked == cur;
  }
  if (!goOn) return;
  if (!cur || !cur->isLoaded || !GalleryItem::CanEnterItem(cur->root)) return;

  if (fv.selectRead) playOneShot(Click2);
  if (insidePainting) {
    if (GlobalSoundEnterPortal && GlobalSoundEnterPortal->isPlaying())
      startRoutine(FadeOut(GlobalSoundEnterPortal, 0.3f));
    if (transT > 0.4f) playOneShot(exitportal);
  } else if (GlobalSoundEnterPortal) {
    // Tells a FadeOut still waiting for its next frame to give the source back instead of
    // silencing the sound started here.
    ++portalSoundRestarts_;
    GlobalSoundEnterPortal->stop();
    GlobalSoundEnterPortal->play();
  }
  // Flips between exactly 0 and 1, which the equality tests on targetT rely on. transT is left
  // alone, so a request made midway reverses from the current position.
  targetT = 1.0f - targetT;
  duringTransition = true;
  fv.gcAllowed = false;
  // insidePainting stays true until transT is back at 0, so turning round during a leave skips
  // this setup, which is still in force.
  if (targetT == 1.0f && !insidePainting) {
    insidePainting = true;
    if (cur->main) cur->main->setActive(true);
    const GenGeometry* frame = cur->frame ? cur->frame->getComponent<GenGeometry>() : nullptr;
    const float w = frame ? frame->innerWidth : 0.0f;
    const float h = frame ? frame->innerHeight : 0.0f;
    setMainWallRect(Vec4(0.0f, 0.0f, w + 0.015f, h + 0.015f));
    engine::Shader::setGlobalFloat(resetTimeStampId(), static_cast<float>(world().time().time));
  }
}

void Gallery::frameTransitionStep(FrameValues& fv) {
  GalleryItem* cur = currentlySelectedItem;
  transT = stepTowards(transT, targetT, targetT == 0.0f ? 0.6f : 0.1f, 0.0f, fv.dt);

  // Comparing with the previous value makes the swap happen on the crossing, not on each later
  // frame: 0.48 to 0.52 triggers it, 0.52 to 0.56 does not.
  if (transT > 0.5f && prevTransT <= 0.5f) {
    userHasSuccessfullyEnteredAPainting = true;
    if (GalleryRoot) GalleryRoot->setActive(false);
    if (GalleryItemsRoot) GalleryItemsRoot->setActive(false);
    if (cur)
      for (engine::Node* b : cur->behind)
        if (b) b->setActive(true);
    fv.gcAllowed = false;
  } else if (transT < 0.5f && prevTransT >= 0.5f) {
    if (GalleryRoot) GalleryRoot->setActive(true);
    if (GalleryItemsRoot) GalleryItemsRoot->setActive(true);
    if (cur)
      for (engine::Node* b : cur->behind)
        if (b) b->setActive(false);
    fv.gcAllowed = false;
  }

  if (cur) {
    if (engine::Material* m = materialOf(cur->tunnel)) m->setFloat(animPosId(), transT);
    // Doubled so the dissolve is complete at the halfway swap: transT 0.25 gives 0.5, and from 0.5
    // on it stays at 1.
    if (engine::Material* m = materialOf(cur->painting))
      m->setFloat(dissolveId(), engine::clampf(2.0f * transT, 0.0f, 1.0f));

    applyTransitionAdjustments(*cur, adjustmentShare(transT));
  }

  fv.galleryGain = 1.0f - smoothstepInline(0.0f, 0.55f, transT);
  // Must follow the crossing tests above; stored earlier, both values would be equal and the swap
  // would never run.
  prevTransT = transT;

  if (transT == 0.0f || transT == 1.0f) {
    duringTransition = false;
    lastTransitionStoppedTime = static_cast<float>(world().time().time);
    // The painting's world stays active for the whole way out and is switched off here, once the
    // gallery is fully back.
    if (transT == 0.0f) {
      insidePainting = false;
      if (cur && cur->main) cur->main->setActive(false);
      setMainWallRect(Vec4(0.0f, 0.0f, 0.0f, 0.0f));
      fv.gcAllowed = false;
    }
  }
}

// Holds 0 until transT reaches 0.4, then eases to 1 over the remaining 0.6: 0.7 gives 0.5. The
// parameter hides the member of the same name.
float Gallery::adjustmentShare(float transT) {
  return transT < 0.4f ? 0.0f : (transT > 1.0f ? 1.0f : hermite01((transT - 0.4f) / 0.6f));
}

// Computes the pose afresh from the two reference nodes, so no error builds up over frames. A
// missing reference counts as origin, identity rotation and unit scale.
void Gallery::applyTransitionAdjustments(const GalleryItem& gi, float s) {
  for (const TransitionAdjustment& ta : gi.transitionAdjustments) {
    const Vec3 gp = ta.forGallery ? ta.forGallery->localPosition() : Vec3::zero();
    const Quat gr = ta.forGallery ? ta.forGallery->localRotation() : Quat::identity();
    const Vec3 gs = ta.forGallery ? ta.forGallery->localScale() : Vec3::one();
    const Vec3 cp = ta.forCamera ? ta.forCamera->localPosition() : Vec3::zero();
    const Quat cr = ta.forCamera ? ta.forCamera->localRotation() : Quat::identity();
    const Vec3 cs = ta.forCamera ? ta.forCamera->localScale() : Vec3::one();
    // The camera-side target is taken relative to sceneCamera. On one axis, with gp 1, cp 4,
    // sceneCamera 1 and s 0.5, the result is 1 + (3 - 1) * 0.5 = 2.
    const Vec3 pos = gp + ((cp - sceneCamera) - gp) * s;
    const Quat rot = Quat::lerp(gr, cr, s);
    const Vec3 scl = gs + (cs - gs) * s;
    for (engine::Node* n : ta.nodes) {
      if (!n) continue;
      n->setLocalPosition(pos);
      n->setLocalRotation(rot);
      n->setLocalScale(scl);
    }
  }
}

bool Gallery::reattachSlot(std::string_view name) {
  for (GalleryItem& gi : galleryItems) {
    if (!gi.root || gi.root->name() != name || !gi.isLoaded) continue;
    const std::string sceneName = std::string(name) + "_Main";
    engine::Node* sceneRoot = NodeLookup::Find(sceneName);
    if (!sceneRoot) sceneRoot = world().find(sceneName);
    engine::Node* main = sceneRoot ? getChildWithName(sceneRoot, "Main") : nullptr;
    // Fails before the slot is touched, so gi.main keeps its former value.
    if (!main) return false;
    gi.main = main;
    prepareTunnel(gi);
    findTransitionNodes(gi);
    // As the transition left the slot's nodes: its world is on while the visitor is inside it, and
    // what stands behind the portal once the transition is past half way.
    const bool inside = insidePainting && currentlySelectedItem == &gi;
    for (engine::Node* b : gi.behind)
      if (b) b->setActive(inside && transT > 0.5f);
    main->setActive(inside);
    if (inside) {
      if (engine::Material* m = materialOf(gi.tunnel)) m->setFloat(animPosId(), transT);
      applyTransitionAdjustments(gi, adjustmentShare(transT));
    }
    return true;
  }
  return false;
}

void Gallery::frameAmbience(FrameValues& fv) {
  const GalleryItem* cur = currentlySelectedItem;
  const float d = cur ? DotFromViewCenter(fv.camPos, fv.fwdN, cur->tunnelSound) : -1.0f;
  // The factor is 1 / 0.69, stretching 0.31..1 to 0..1: a d of 0.655 gives 0.5. With no slot
  // selected d is -1 and k is 0.
  const float k = engine::clampf(d - 0.31f, 0.0f, 1.0f) * 1.4492754f;
  // Both groups stay silent through the first half of the transition, then rise together: transT
  // 0.75 gives 0.5.
  const float a = transT < 0.5f ? 0.0f : (transT > 1.0f ? 1.0f : hermite01(2.0f * (transT - 0.5f)));
  const float p = smootherstepInline(0.32f, 1.0f, k);
  const float q = 1.0f - k;
  const float e = smoothstepInline(0.2f, 1.0f, q);
  setMixer(PortalMixer, "Portal", toDB(a * p));
  setMixer(Environment, "Environment", toDB(a * e));
}

void Gallery::frameGalleryAmbience(FrameValues& fv) {
  const float t = static_cast<float>(world().time().time) - GalleryMixerStartFade;
  const float f = t < 0.0f ? 0.0f : (t > 3.0f ? 1.0f : hermite01(t / 3.0f));
  // Combines the gain set by frameTransitionStep with a three-second fade-in. Squaring lowers the
  // middle of the fade: 1.5 s in, at full gain, 0.5 becomes 0.25, about -12 dB.
  const float gf = fv.galleryGain * f;
  setMixer(GalleryMixer, "Gallery", toDB(gf * gf));
}
