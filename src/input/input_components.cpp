/*
 * Registers the input behaviours under their type names, each with a function that presents its
 * settings to a visitor as pairs of name and field. Fields left out of these lists, such as
 * ZoomFovRange and ZoomDollyRange, are not offered to the visitor.
 */
#include "input/input_components.h"

#include "input/disable_by_platform.h"
#include "input/swipe_and_gyro_control.h"
#include "input/vr_cursor.h"
#include "input/vr_input.h"
#include "platform/component_registry.h"

using engine::ComponentRegistry;
using engine::SettingsVisitor;

namespace Luxmere {

void registerInputComponents() {
  // There are no settings to present here, so the visitor function is empty.
  ComponentRegistry::add<VRInput>("VRInput", [](VRInput&, SettingsVisitor&) {});
  ComponentRegistry::add<SwipeAndGyroControl>("SwipeAndGyroControl", [](SwipeAndGyroControl& c, SettingsVisitor& v) {
    // The names follow the order of RotationBehaviour, whose values run from 0 to 3: AutoSwitch is
    // third here and has the value 2. Keep both lists in step.
    v.field("Behaviour", c.Behaviour, {"OnlyTouch", "OnlyGyro", "AutoSwitch", "Combined"});
    v.field("TouchRotateSensitivity", c.TouchRotateSensitivity);
    v.field("RotateSensByFov", c.RotateSensByFov);
    v.field("ZoomSensitivity", c.ZoomSensitivity);
    v.field("TargetOverride", c.TargetOverride);
    v.field("TargetCameraForZoom", c.TargetCameraForZoom);
    v.field("SetTargetFrameRate", c.SetTargetFrameRate);
    v.field("TargetFrameRate", c.TargetFrameRate);
    v.field("SupportCardboardVR", c.SupportCardboardVR);
    v.field("CardboardLogo", c.CardboardLogo);
  });
  ComponentRegistry::add<VRCursor>("VRCursor", [](VRCursor& c, SettingsVisitor& v) {
    v.field("Priority", c.Priority);
    v.field("SoftBlinkAmount", c.SoftBlinkAmount);
    v.field("SoftBlinkHz", c.SoftBlinkHz);
    v.field("AnimationOverride", c.AnimationOverride);
  });
  ComponentRegistry::add<DisableByPlatform>("DisableByPlatform", [](DisableByPlatform& c, SettingsVisitor& v) {
    v.field("Disable_for_LX_USE_STEAMVR", c.Disable_for_LX_USE_STEAMVR);
    v.field("Disable_for_LX_USE_HMD", c.Disable_for_LX_USE_HMD);
    v.field("Disable_for_LX_USE_GVR", c.Disable_for_LX_USE_GVR);
    v.field("Disable_for_LX_USE_CARDBOARD", c.Disable_for_LX_USE_CARDBOARD);
    v.field("Disable_for_others", c.Disable_for_others);
  });
}

}  // namespace Luxmere
