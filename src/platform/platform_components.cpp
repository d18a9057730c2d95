/*
 * Ties component types to their scene-file names, each with a function that shows the component's
 * settings to a visitor one named field at a time. Public members go to the visitor directly;
 * settings behind accessors are copied to a local, visited and set back, so what the visitor
 * leaves in the local reaches the component. The mesh and line renderers share one helper for
 * their common settings. No static initialiser does the registering, so registerPlatformComponents
 * has to be called.
 */
#include "platform/platform_components.h"

#include "platform/audio.h"
#include "platform/camera.h"
#include "platform/component_registry.h"
#include "platform/headset.h"
#include "platform/physics.h"
#include "platform/renderer.h"
#include "platform/scene_file.h"
#include "platform/text_mesh.h"

namespace engine {
namespace {

void rendererSettings(Renderer& c, SettingsVisitor& v) {
  auto m = c.sharedMaterial();
  v.field("material", m);
  // A null result is not written back, so the renderer keeps the material it had; an AudioSource's
  // clip and mixer group are set even when null.
  if (m) c.setSharedMaterial(m);
  bool enabled = c.enabled();
  v.field("rendererEnabled", enabled);
  c.setEnabled(enabled);
  v.field("sortingOrder", c.sortingOrder);
}

}  // namespace

void registerPlatformComponents() {
  ComponentRegistry::add<MeshFilter>("MeshFilter", [](MeshFilter& c, SettingsVisitor& v) { v.field("mesh", c.mesh); });
  ComponentRegistry::add<MeshRenderer>("MeshRenderer",
                                       [](MeshRenderer& c, SettingsVisitor& v) { rendererSettings(c, v); });
  ComponentRegistry::add<LineRenderer>("LineRenderer", [](LineRenderer& c, SettingsVisitor& v) {
    rendererSettings(c, v);
    v.field("positions", c.positions);
    v.field("useWorldSpace", c.useWorldSpace);
    v.field("startWidth", c.startWidth);
    v.field("endWidth", c.endWidth);
    v.field("startColor", c.startColor);
    v.field("endColor", c.endColor);
  });
  ComponentRegistry::add<BoxCollider>("BoxCollider", [](BoxCollider& c, SettingsVisitor& v) {
    v.field("center", c.center);
    v.field("size", c.size);
    v.field("isTrigger", c.isTrigger);
  });
  ComponentRegistry::add<SphereCollider>("SphereCollider", [](SphereCollider& c, SettingsVisitor& v) {
    v.field("center", c.center);
    v.field("radius", c.radius);
    v.field("isTrigger", c.isTrigger);
  });
  ComponentRegistry::add<Camera>("Camera", [](Camera& c, SettingsVisitor& v) {
    // The local starts at the current value, so a visitor that leaves it alone hands the same
    // angle back to the setter.
    float fov = c.fieldOfView();
    v.field("fieldOfView", fov);
    c.setFieldOfView(fov);
    v.field("depth", c.depth);
    v.field("clearFlags", c.clearFlags, {"Skybox", "SolidColor", "Depth", "Nothing"});
    v.field("backgroundColor", c.backgroundColor);
  });
  ComponentRegistry::add<AudioSource>("AudioSource", [](AudioSource& c, SettingsVisitor& v) {
    auto clip = c.clip();
    v.field("clip", clip);
    c.setClip(clip);
    auto group = c.outputAudioMixerGroup();
    v.field("output", group);
    c.setOutputAudioMixerGroup(group);
    // These six are read before the first of them is visited and set only after the last, so no
    // setter runs while the visitor is still part-way through them.
    bool loop = c.loop(), playOnAwake = c.playOnAwake(), mute = c.mute();
    float volume = c.volume(), pitch = c.pitch(), blend = c.spatialBlend();
    v.field("loop", loop);
    v.field("playOnAwake", playOnAwake);
    v.field("mute", mute);
    v.field("volume", volume);
    v.field("pitch", pitch);
    v.field("spatialBlend", blend);
    c.setLoop(loop);
    c.setPlayOnAwake(playOnAwake);
    c.setMute(mute);
    c.setVolume(volume);
    c.setPitch(pitch);
    c.setSpatialBlend(blend);
  });
  ComponentRegistry::add<TextMesh>("TextMesh", [](TextMesh& c, SettingsVisitor& v) {
    v.field("text", c.text);
    v.field("color", c.color);
    v.field("fontSize", c.fontSize);
    v.field("characterSize", c.characterSize);
    v.field("lineSpacing", c.lineSpacing);
    v.field("anchor", c.anchor,
            {"UpperLeft", "UpperCenter", "UpperRight", "MiddleLeft", "MiddleCenter", "MiddleRight", "LowerLeft",
             "LowerCenter", "LowerRight"});
    v.field("alignment", c.alignment, {"Left", "Center", "Right"});
  });
  // Asks the world passed in at each evaluation, so the answer is not fixed at registration.
  SceneFile::addCondition("headsetPresent", [](World& w) { return w.service<Headset>().present(); });
}

}  // namespace engine
