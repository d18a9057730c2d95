/*
 * Tells the component registry how to reach the settings of the scene effects. Each registration
 * pairs a type name with a callback that can pass the component's fields by reference to a
 * SettingsVisitor, so one callback serves both for reading out current values and for taking new
 * ones. A value with no direct form goes through a local text: it is built from the current value,
 * visited, then turned back into the field. The register functions in the unnamed namespace group
 * the types, and registerSceneFxComponents runs them all.
 */
#include "scene_fx/scene_fx_components.h"

#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/component_registry.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/node_ref_setting.h"
#include "platform/renderer.h"
#include "scene_fx/animate_eyes.h"
#include "scene_fx/camera_replacement_shaders.h"
#include "scene_fx/eye_blink.h"
#include "scene_fx/language_support.h"
#include "scene_fx/lx_action.h"
#include "scene_fx/lx_action_from_audio_source.h"
#include "scene_fx/lx_action_targets.h"
#include "scene_fx/lx_kinect_depth.h"
#include "scene_fx/lx_set_global_shader_param.h"
#include "scene_fx/mesh_particle_point.h"
#include "scene_fx/mesh_particle_system.h"
#include "scene_fx/pointer_controls.h"
#include "scene_fx/procedural_motion.h"
#include "scene_fx/scene_markers.h"

using engine::ComponentRegistry;
using engine::SettingsVisitor;
using engine::visitNodeRef;

namespace scenefx {
namespace {

// Offers a reference to another component as a setting. The visitor gets the wanted type's name,
// whether a target is set now, and a callback through which it can assign a new one. The callback
// holds ref by reference, so it must not be called after the owning component is gone.
template <class C>
void visitComponentRef(SettingsVisitor& v, std::string_view name, ComponentRef<C>& ref) {
  v.componentField(name, SettingsVisitor::typeNameOf(typeid(C)), ref.get() != nullptr, [&ref](engine::Component* c) {
    // Null is a valid assignment: it clears the reference and counts as accepted.
    if (!c) {
      ref.reset();
      return true;
    }
    // The visitor hands over a plain Component, so the real type is checked here. On a mismatch
    // the callback returns false and the old reference stays in place.
    C* t = dynamic_cast<C*>(c);
    if (!t) return false;
    ref = t;
    return true;
  });
}

// Cuts text at each sep, trims spaces and tabs from both ends of a piece and drops pieces that are
// blank. With ';' the text "a; b;;" gives "a" and "b"; an empty text gives an empty list.
std::vector<std::string> splitList(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // The bound includes text.size() so that the piece after a trailing separator is still visited.
  // The last piece sets start to size + 1, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find(sep, start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    const auto first = item.find_first_not_of(" \t");
    const auto last = item.find_last_not_of(" \t");
    // A blank piece has no first character to keep, and npos must not reach substr, which would
    // throw.
    if (first != std::string::npos) out.push_back(item.substr(first, last - first + 1));
    start = end + 1;
  }
  return out;
}

// Counterpart of splitList for writing a list as one text. Items are not escaped, so an item that
// contains the separator comes back from splitList as several.
std::string joinList(const std::vector<std::string>& items, const char* sep) {
  std::string s;
  // The separator depends on the text so far being non-empty, not on the item's position: empty
  // items at the front leave no separator behind. splitList drops empty items anyway, so the round
  // trip gives the same list.
  for (const auto& i : items) s += (s.empty() ? "" : sep) + i;
  return s;
}

// Finds a language by comparing name with the text of each enum value from 0 up to
// kSystemLanguageCount - 1. The match is exact, including case, and out is written only on
// success.
bool languageNamed(const std::string& name, engine::SystemLanguage& out) {
  for (int i = 0; i < engine::kSystemLanguageCount; ++i)
    if (name == engine::toString(static_cast<engine::SystemLanguage>(i))) {
      out = static_cast<engine::SystemLanguage>(i);
      return true;
    }
  return false;
}

// Visits the settings that LxAction and the LxActionTo types share. Those types call it first and
// then add their own, so a new common setting needs adding only here. The keys are what scene
// files use, so changing a string here cuts existing scenes off from that setting.
void actionSettings(LxAction& c, SettingsVisitor& v) {
  visitNodeRef(v, "Source", c.Source);
  v.field("SourceOverride", c.SourceOverride);
  v.field("SourceTranform", c.SourceTranform, {"NoChange", "Inverse", "TriangularWindow", "InverseTriangularWindow"});
  v.field("SourceEasing", c.SourceEasing, {"None", "Smoothstep", "Smootherstep"});
  v.field("InFade", c.InFade);
  v.field("OutFade", c.OutFade);
  v.field("InDelay", c.InDelay);
  v.field("OutDelay", c.OutDelay);
  v.field("Smoothness", c.Smoothness);
}

void registerActions() {
  ComponentRegistry::add<LxAction>("LxAction", [](LxAction& c, SettingsVisitor& v) { actionSettings(c, v); });
  // Only the two times are visited; this type does not go through actionSettings as the LxActionTo
  // types do.
  ComponentRegistry::add<LxActionFromAudioSource>("LxActionFromAudioSource",
                                                  [](LxActionFromAudioSource& c, SettingsVisitor& v) {
                                                    v.field("ActionStartTime", c.ActionStartTime);
                                                    v.field("ActionEndTime", c.ActionEndTime);
                                                  });
  ComponentRegistry::add<LxActionToTransform>("LxActionToTransform", [](LxActionToTransform& c, SettingsVisitor& v) {
    actionSettings(c, v);
    visitNodeRef(v, "TransformOff", c.TransformOff);
    visitNodeRef(v, "TransformOn", c.TransformOn);
    visitNodeRef(v, "TargetOverride", c.TargetOverride);
    visitNodeRef(v, "ActivateByValue", c.ActivateByValue);
  });
  ComponentRegistry::add<LxActionToBlendshape>("LxActionToBlendshape", [](LxActionToBlendshape& c, SettingsVisitor& v) {
    actionSettings(c, v);
    v.field("ValueOff", c.ValueOff);
    v.field("ValueOn", c.ValueOn);
    v.field("BlendShapeName", c.BlendShapeName);
    visitNodeRef(v, "TargetOverride", c.TargetOverride);
  });
  ComponentRegistry::add<LxActionToMaterialProperty>(
      "LxActionToMaterialProperty", [](LxActionToMaterialProperty& c, SettingsVisitor& v) {
        actionSettings(c, v);
        v.field("MaterialProperty", c.MaterialProperty);
        v.field("MaterialProperty0", c.MaterialProperty0);
        v.field("MaterialProperty1", c.MaterialProperty1);
        v.field("Materials", c.Materials);
        v.field("ProcessStyle", c.ProcessStyle, {"Value", "CreateScaledTime"});
      });
  ComponentRegistry::add<LxActionToHardcoded>("LxActionToHardcoded", [](LxActionToHardcoded& c, SettingsVisitor& v) {
    actionSettings(c, v);
    // The target is a component rather than a node, so it needs the type check in
    // visitComponentRef; visitNodeRef would not do.
    visitComponentRef(v, "ParticleSystem", c.ParticleSystem);
    v.field("maxDirectional", c.maxDirectional);
  });
}

void registerEyesAndMotion() {
  ComponentRegistry::add<AnimateEyes>("AnimateEyes", [](AnimateEyes& c, SettingsVisitor& v) {
    // The array order fixes which field gets which number, because the keys are made from the
    // index: index 0 becomes "eyePair1" and index 7 becomes "eyePair8". The loop bound has to
    // match the array's length.
    engine::NodeRef* pairs[] = {&c.eyePair1, &c.eyePair2, &c.eyePair3, &c.eyePair4,
                                &c.eyePair5, &c.eyePair6, &c.eyePair7, &c.eyePair8};
    for (int i = 0; i < 8; ++i) visitNodeRef(v, "eyePair" + std::to_string(i + 1), *pairs[i]);
    v.field("blinkWait", c.blinkWait);
    v.field("blinkWaitRandom", c.blinkWaitRandom);
    v.field("blinkDuration", c.blinkDuration);
    v.field("blinkDurationRandom", c.blinkDurationRandom);
  });
  ComponentRegistry::add<EyeBlink>("EyeBlink", [](EyeBlink& c, SettingsVisitor& v) {
    visitNodeRef(v, "eyePairClosed", c.eyePairClosed);
    visitNodeRef(v, "eyePairHalfClosed", c.eyePairHalfClosed);
    v.field("blinkWait", c.blinkWait);
    v.field("blinkWaitRandom", c.blinkWaitRandom);
    v.field("blinkDuration", c.blinkDuration);
    v.field("blinkDurationRandom", c.blinkDurationRandom);
    v.field("OpeningDurationPercentage", c.OpeningDurationPercentage);
    v.field("FullyClosedDurationPercentage", c.FullyClosedDurationPercentage);
  });
  ComponentRegistry::add<AutoSinePos>("AutoSinePos", [](AutoSinePos& c, SettingsVisitor& v) {
    v.field("animating", c.animating);
    v.field("speed", c.speed);
    v.field("size", c.size);
    v.field("center", c.center);
  });
  ComponentRegistry::add<AutoSpin>("AutoSpin", [](AutoSpin& c, SettingsVisitor& v) {
    v.field("speed", c.speed);
    v.field("axis", c.axis);
    v.field("resetOnEnable", c.resetOnEnable);
    v.field("initialRotation", c.initialRotation);
  });
  ComponentRegistry::add<AutoWobble>("AutoWobble", [](AutoWobble& c, SettingsVisitor& v) {
    v.field("speed", c.speed);
    v.field("amount", c.amount);
    v.field("rotation", c.rotation);
  });
  ComponentRegistry::add<uvAnimate>("uvAnimate", [](uvAnimate& c, SettingsVisitor& v) {
    v.field("uAnimate", c.uAnimate);
    v.field("vAnimate", c.vAnimate);
  });
  ComponentRegistry::add<lxAnimateMaterial>("lxAnimateMaterial", [](lxAnimateMaterial& c, SettingsVisitor& v) {
    v.field("delay", c.delay);
    v.field("duration", c.duration);
    v.field("material", c.material);
    v.field("floatName", c.floatName);
    v.field("floatStart", c.floatStart);
    v.field("floatEnd", c.floatEnd);
  });
  ComponentRegistry::add<DelaySound>("DelaySound", [](DelaySound& c, SettingsVisitor& v) {
    v.field("triggerOnStartAndEnable", c.triggerOnStartAndEnable);
    v.field("delay", c.delay);
  });
}

void registerParticles() {
  ComponentRegistry::add<MeshParticlePoint>(
      "MeshParticlePoint", [](MeshParticlePoint& c, SettingsVisitor& v) { v.field("Scale", c.Scale); });
  ComponentRegistry::add<MeshParticleSystem>("MeshParticleSystem", [](MeshParticleSystem& c, SettingsVisitor& v) {
    v.field("FollowNodes", c.FollowNodes);
    v.field("Simulate", c.Simulate);
    v.field("BaseScale", c.BaseScale);
    v.field("previewFPS", c.previewFPS);
    // The simulation settings live in a nested struct but are visited without a prefix. They
    // therefore share one set of keys with the component's own fields above, and a new name must
    // be unique across both.
    auto& g = c.SimulationParams;
    v.field("TimeScale", g.TimeScale);
    v.field("Gravity", g.Gravity);
    v.field("Drag", g.Drag);
    v.field("DragRotational", g.DragRotational);
    v.field("Collision", g.Collision);
    v.field("CollisionRadius", g.CollisionRadius);
    v.field("CollisionAdjustVel", g.CollisionAdjustVel);
    v.field("ParticleColRadius", g.ParticleColRadius);
    v.field("ParticleColAdjustVel", g.ParticleColAdjustVel);
    visitNodeRef(v, "MoveAlongWith", g.MoveAlongWith);
    v.field("RandomFlux", g.RandomFlux);
    v.field("RandomFluxRotational", g.RandomFluxRotational);
    v.field("RandomFluxScale", g.RandomFluxScale);
    v.field("RandomFluxDisplaceSpeed", g.RandomFluxDisplaceSpeed);
    v.field("VortexEnabled", g.VortexEnabled);
    visitNodeRef(v, "VortexCenter", g.VortexCenter);
    v.field("VortexTargetRadius", g.VortexTargetRadius);
    v.field("VortexAttract", g.VortexAttract);
    v.field("VortexAmount", g.VortexAmount);
    v.field("DirectionalEnabled", g.DirectionalEnabled);
    visitNodeRef(v, "Directional", g.Directional);
    v.field("DirectionalCutoffAngle", g.DirectionalCutoffAngle);
    v.field("DirectionalFalloff", g.DirectionalFalloff);
    v.field("DirectionalAmount", g.DirectionalAmount);
    v.field("DirectionalMaxDist", g.DirectionalMaxDist);
  });
}

void registerLanguageAndUtilities() {
  // Translations are turned into text, visited, and rebuilt from whatever the text then holds. The
  // rebuild also runs when the visitor changed nothing, so the text form has to carry everything a
  // translation needs.
  ComponentRegistry::add<Luxmere::LanguageSupport>(
      "LanguageSupport", [](Luxmere::LanguageSupport& c, SettingsVisitor& v) {
        std::vector<std::string> entries;
        for (const auto& t : c.Translations)
          entries.push_back(std::string(engine::toString(t.Language)) + ":" + t.TextureFolder);
        // The space after the comma is only for readability; splitList cuts at the comma alone and
        // trims the rest. A folder name cannot contain a comma, since it would be cut there.
        std::string text = joinList(entries, ", ");
        v.field("Translations", text);
        // Clearing has to wait until the entries have been copied into text, or the current list
        // would be lost before the visitor sees it.
        c.Translations.clear();
        for (const std::string& e : splitList(text, ',')) {
          // Only the first colon divides an entry: "German:de" has it at index 6, giving the
          // language "German" and the folder "de". Later colons stay in the folder, and so does a
          // space right after the first one.
          const auto colon = e.find(':');
          Luxmere::LanguageSupport::Translation t;
          // The npos test comes first, so languageNamed sees only a real prefix. A bad entry is
          // logged and skipped while the others are still taken.
          if (colon == std::string::npos || !languageNamed(e.substr(0, colon), t.Language)) {
            engine::Log::warning("LanguageSupport: skipped translation '" + e + "' (expected Language:folder)");
            continue;
          }
          t.TextureFolder = e.substr(colon + 1);
          c.Translations.push_back(t);
        }
        v.field("Materials", c.Materials);
      });
  ComponentRegistry::add<LxSetGlobalShaderParam>(
      "LxSetGlobalShaderParam", [](LxSetGlobalShaderParam& c, SettingsVisitor& v) {
        v.field("EnableEdit", c.EnableEdit);
        // Both lists pass through text in the same way as the translations. Entries come back
        // trimmed, blank ones disappear, and a ";" inside an entry would split it.
        std::string cmd = joinList(c.cmd, ";"), cmdBool = joinList(c.cmdBool, ";");
        v.field("cmd", cmd);
        v.field("cmdBool", cmdBool);
        c.cmd = splitList(cmd, ';');
        c.cmdBool = splitList(cmdBool, ';');
      });
  // With no settings to visit the callback is empty, but the type still has to be added for the
  // registry to know its name.
  ComponentRegistry::add<wireframe>("wireframe", [](wireframe&, SettingsVisitor&) {});
  ComponentRegistry::add<ReplaceShaderForCamera>("ReplaceShaderForCamera",
                                                 [](ReplaceShaderForCamera& c, SettingsVisitor& v) {
                                                   v.field("argument", c.argument);
                                                   // The shader is represented by its name, with an
                                                   // empty name standing for none. After the visit the
                                                   // pointer is replaced by what Shader::find returns
                                                   // for the name, even if the name did not change.
                                                   std::string shader = c.shader ? c.shader->name() : std::string();
                                                   v.field("shader", shader);
                                                   c.shader = engine::Shader::find(shader);
                                                 });
  ComponentRegistry::add<lxEnableOnMouseButton>("lxEnableOnMouseButton",
                                                [](lxEnableOnMouseButton& c, SettingsVisitor& v) {
                                                  v.field("setCurrentOnStart", c.setCurrentOnStart);
                                                  v.field("current", c.current);
                                                });
  ComponentRegistry::add<testMoveByMouse>(
      "testMoveByMouse", [](testMoveByMouse& c, SettingsVisitor& v) { v.field("prevPos", c.prevPos); });
  ComponentRegistry::add<LxKinectDepth>("LxKinectDepth", [](LxKinectDepth& c, SettingsVisitor& v) {
    v.field("gain", c.gain);
    v.field("max", c.max);
    v.field("frontCut", c.frontCut);
    v.field("filterAmount", c.filterAmount);
    v.field("filter", c.filter, {"none", "filter6db", "filter12db", "filter18db", "filter24db"});
    v.field("width", c.width);
    v.field("height", c.height);
  });
  ComponentRegistry::add<LxAccessKinectDepth>("LxAccessKinectDepth", [](LxAccessKinectDepth&, SettingsVisitor&) {});
}

void registerMarkers() {
  ComponentRegistry::add<GenLines>("GenLines", [](GenLines& c, SettingsVisitor& v) {
    // The labels stand in the order of GenLines::lineType, from Cube = 0 to LinesFromImage = 3.
    // Keep the two in step when adding a value.
    v.field("type", c.type, {"Cube", "Grid", "GridNoOverlap", "LinesFromImage"});
    v.field("width", c.width);
    v.field("height", c.height);
    v.field("depth", c.depth);
    v.field("gridSpace", c.gridSpace);
    v.field("margin", c.margin);
    v.field("noisePoints", c.noisePoints);
    v.field("noiseLine", c.noiseLine);
    v.field("noiseDir", c.noiseDir);
    v.field("expandBound", c.expandBound);
    v.field("image", c.image);
  });
  ComponentRegistry::add<birdSprites>("birdSprites", [](birdSprites& c, SettingsVisitor& v) {
    v.field("count", c.count);
    v.field("expandBounds", c.expandBounds);
  });
  ComponentRegistry::add<ParticleBaseMesh>("ParticleBaseMesh",
                                           [](ParticleBaseMesh& c, SettingsVisitor& v) { v.field("count", c.count); });
  // The types from here on are the field-less ones made by the macro in scene_markers.h, so a new
  // marker there also needs a line here.
  ComponentRegistry::add<DumpAudio>("DumpAudio", [](DumpAudio&, SettingsVisitor&) {});
  ComponentRegistry::add<DumpFrames>("DumpFrames", [](DumpFrames&, SettingsVisitor&) {});
  ComponentRegistry::add<DumpGlobal>("DumpGlobal", [](DumpGlobal&, SettingsVisitor&) {});
  ComponentRegistry::add<FlyCamera>("FlyCamera", [](FlyCamera&, SettingsVisitor&) {});
  ComponentRegistry::add<LxSplitByUV>("LxSplitByUV", [](LxSplitByUV&, SettingsVisitor&) {});
  ComponentRegistry::add<RecordAudio>("RecordAudio", [](RecordAudio&, SettingsVisitor&) {});
}

}  // namespace

// The one entry point visible outside this source file. A new group function has to be called
// here, or its types never reach the registry.
void registerSceneFxComponents() {
  registerActions();
  registerEyesAndMotion();
  registerParticles();
  registerLanguageAndUtilities();
  registerMarkers();
}

}  // namespace scenefx
