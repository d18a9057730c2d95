/*
 * Ties the gallery's component types to the names scene files use for them. One function hands
 * ComponentRegistry a name, a type and a callback for each component; the callback receives a
 * component and a SettingsVisitor and pairs setting names with references to the component's
 * fields, so the visitor works on those fields in place. A field without a line here is out of a
 * scene file's reach and keeps its initialiser until other code sets it. Two components go beyond
 * plain pairs: GenGeometry adds name lists for its enums, and KelvaneSceneRoot can ask for work to
 * be done once it has been built.
 */
#include "gallery/gallery_components.h"

#include "gallery/device_text.h"
#include "gallery/gallery.h"
#include "gallery/gallery_item.h"
#include "gallery/gen_geometry.h"
#include "gallery/kelvane_scene_root.h"
#include "gallery/loading_scene_script.h"
#include "gallery/look_hover.h"
#include "gallery/lx_camera_bound.h"
#include "gallery/lx_vr_inc_dec.h"
#include "gallery/node_lookup.h"
#include "gallery/overlay_fit.h"
#include "gallery/platform_menu_kelvane.h"
#include "gallery/portal_clip_plane.h"
#include "gallery/render_2d_quad.h"
#include "gallery/screen_fade_lx.h"
#include "input/swipe_and_gyro_control.h"
#include "platform/audio.h"
#include "platform/component_registry.h"
#include "platform/node_ref_setting.h"

using engine::ComponentRegistry;
using engine::SettingsVisitor;

// The strings are the contract with the scene files. A C++ field can be renamed freely while its
// string stays the same, but changing a string cuts off scenes that still use the old one.
void registerGalleryComponents() {
  // Run-time state such as galleryItems, selectionTarget and transT is left out on purpose of this
  // list, because start-up and the per-frame update own it. Nodes, sound sources and clips start
  // as null, so code using them has to cope with a scene that sets none, as playOneShot does.
  ComponentRegistry::add<Gallery>("Gallery", [](Gallery& c, SettingsVisitor& v) {
    v.field("useBackgroundLoading", c.useBackgroundLoading);
    v.field("_doLog", c._doLog);
    v.field("GalleryMixer", c.GalleryMixer);
    v.field("PortalMixer", c.PortalMixer);
    v.field("Environment", c.Environment);
    v.field("GlobalSound", c.GlobalSound);
    v.field("GlobalSoundEnterPortal", c.GlobalSoundEnterPortal);
    v.field("Click", c.Click);
    v.field("Click2", c.Click2);
    v.field("enterportal", c.enterportal);
    v.field("exitportal", c.exitportal);
    v.field("hover", c.hover);
    v.field("cameraFolder", c.cameraFolder);
    v.field("idealCameraPos", c.idealCameraPos);
    v.field("cameraBound", c.cameraBound);
    v.field("fatalError", c.fatalError);
    v.field("useCameraBound", c.useCameraBound);
    v.field("cameraPosLoading", c.cameraPosLoading);
    v.field("cameraPosDoneLoading", c.cameraPosDoneLoading);
    v.field("InfoRoot", c.InfoRoot);
    v.field("InfoTransformStart", c.InfoTransformStart);
    v.field("InfoTransform", c.InfoTransform);
    v.field("ShowInfoAtStart", c.ShowInfoAtStart);
    v.field("InfoHintObj", c.InfoHintObj);
    v.field("GalleryMainWall", c.GalleryMainWall);
    v.field("tapToEnterObj", c.tapToEnterObj);
    v.field("welcomeObj", c.welcomeObj);
    v.field("welcomeDarkenObj", c.welcomeDarkenObj);
    v.field("welcomeSpinner", c.welcomeSpinner);
    v.field("swipeAndGyro", c.swipeAndGyro);
  });
  ComponentRegistry::add<GalleryItem>("GalleryItem",
                                      [](GalleryItem& c, SettingsVisitor& v) { v.field("CanEnter", c.CanEnter); });
  ComponentRegistry::add<GenGeometry>("GenGeometry", [](GenGeometry& c, SettingsVisitor& v) {
    v.field("innerWidth", c.innerWidth);
    v.field("innerHeight", c.innerHeight);
    v.field("outerWidth", c.outerWidth);
    v.field("outerHeight", c.outerHeight);
    v.field("depth", c.depth);
    // The list holds names without numbers, so position is all that can tie a name to an
    // enumerator: Frame stands at 0 and PartialSphere at 7. A new type needs its name at the
    // matching place.
    v.field("type", c.type,
            {"Frame", "L_Shape", "SpecialTube", "FrameWithCornerquality", "Sphere", "SphereFlipFaceNormals",
             "WindowSkyDome", "PartialSphere"});
    // The same rule of position holds here, from Front at 0 to SegmentColumnIdsFlipU at 4.
    v.field("uvMap", c.uvMap,
            {"Front", "FrontFreeAspect", "FrontFromCorners", "SegmentColumnIds", "SegmentColumnIdsFlipU"});
    v.field("reuseFirstAsLast", c.reuseFirstAsLast);
    v.field("uvScale", c.uvScale);
    v.field("uvScale2", c.uvScale2);
    v.field("uOffset", c.uOffset);
    v.field("vOffset", c.vOffset);
    v.field("quality", c.quality);
    v.field("expandBound", c.expandBound);
  });
  ComponentRegistry::add<KelvaneSceneRoot>("KelvaneSceneRoot", [](KelvaneSceneRoot& c, SettingsVisitor& v) {
    // The lists an authoring tool computes when it saves the scene, computed when the scene loads.
    bool compute = false;
    // This setting has no field behind it. The visitor fills the local, which is read straight
    // afterwards, so the visit has to come before the test; a scene that does not mention it
    // leaves the lists alone.
    v.field("computeListsOnLoad", compute);
    // The callback holds the component by reference, so the component must stay at its address
    // until the callback has run. The node's name is read inside the callback, not during the
    // visit.
    if (compute) v.whenBuilt([&c] { c.OnBeforeSceneSave(c.node().name()); });
  });
  // NodeLookup and PortalClipPlane have nothing to set, but still need an entry so that a scene
  // file can name them.
  ComponentRegistry::add<NodeLookup>("NodeLookup", [](NodeLookup&, SettingsVisitor&) {});
  ComponentRegistry::add<PortalClipPlane>("PortalClipPlane", [](PortalClipPlane&, SettingsVisitor&) {});
  ComponentRegistry::add<DeviceText>("DeviceText", [](DeviceText& c, SettingsVisitor& v) {
    v.field("headset", c.headset);
    v.field("phone", c.phone);
    v.field("cardboard", c.cardboard);
  });
  ComponentRegistry::add<OverlayFit>("OverlayFit", [](OverlayFit& c, SettingsVisitor& v) {
    v.field("contentHalfWidth", c.contentHalfWidth);
    v.field("margin", c.margin);
    v.field("eyeSeparation", c.eyeSeparation);
  });
  ComponentRegistry::add<LoadingSceneScript>("LoadingSceneScript", [](LoadingSceneScript& c, SettingsVisitor& v) {
    v.field("fadeDuration", c.fadeDuration);
    v.field("sceneName", c.sceneName);
    v.field("fadeMaterial", c.fadeMaterial);
    v.field("fadeProperty", c.fadeProperty);
    v.field("fadeMaxValue", c.fadeMaxValue);
  });
  ComponentRegistry::add<ScreenFadeLX>("ScreenFadeLX", [](ScreenFadeLX& c, SettingsVisitor& v) {
    v.field("fadeTime", c.fadeTime);
    v.field("fadeColor", c.fadeColor);
  });
  // Gallery has settings called idealCameraPos and useCameraBound too. They are separate fields of
  // separate components, so a value given to one does not reach the other.
  ComponentRegistry::add<lxCameraBound>("lxCameraBound", [](lxCameraBound& c, SettingsVisitor& v) {
    v.field("cameraObj", c.cameraObj);
    v.field("idealCameraPos", c.idealCameraPos);
    v.field("cameraBoundEffect", c.cameraBoundEffect);
    v.field("useCameraBound", c.useCameraBound);
    v.field("cameraMoveBoundWorldOffset", c.cameraMoveBoundWorldOffset);
  });
  ComponentRegistry::add<PlatformMenuKelvane>("PlatformMenuKelvane", [](PlatformMenuKelvane& c, SettingsVisitor& v) {
    // Node handles go through visitNodeRef, while Gallery's raw node pointers go to v.field
    // directly. The same applies to inc, dec and text of LxVRIncDec below.
    engine::visitNodeRef(v, "cursorTimer", c.cursorTimer);
    v.field("cursorTimerColor", c.cursorTimerColor);
    v.field("fixedDepth", c.fixedDepth);
    v.field("doubleTapDelay", c.doubleTapDelay);
    v.field("shortPressDelay", c.shortPressDelay);
    v.field("longPressDelay", c.longPressDelay);
  });
  ComponentRegistry::add<LookHover>("LookHover", [](LookHover& c, SettingsVisitor& v) {
    v.field("angleThreshold", c.angleThreshold);
    v.field("angleFalloff", c.angleFalloff);
    v.field("distThreshold", c.distThreshold);
    v.field("distFalloff", c.distFalloff);
    v.field("smooth", c.smooth);
    v.field("fadeInTime", c.fadeInTime);
    v.field("fadeOutTime", c.fadeOutTime);
    v.field("fadeInDelay", c.fadeInDelay);
    v.field("fadeOutDelay", c.fadeOutDelay);
    v.field("spinRotOff", c.spinRotOff);
    v.field("spinRotOn", c.spinRotOn);
    v.field("material", c.material);
    v.field("materialProperty", c.materialProperty);
    v.field("materialPropertyOff", c.materialPropertyOff);
    v.field("materialPropertyOn", c.materialPropertyOn);
    v.field("optionName", c.optionName);
    v.field("groupId", c.groupId);
  });
  // The quads themselves are a list of records, which scene files do not write; code adds them.
  ComponentRegistry::add<Render2DQuad>("Render2DQuad",
                                       [](Render2DQuad& c, SettingsVisitor& v) { v.field("Padding", c.Padding); });
  ComponentRegistry::add<LxVRIncDec>("LxVRIncDec", [](LxVRIncDec& c, SettingsVisitor& v) {
    v.field("min", c.min);
    v.field("max", c.max);
    v.field("stepSize", c.stepSize);
    v.field("displayPrefix", c.displayPrefix);
    engine::visitNodeRef(v, "inc", c.inc);
    engine::visitNodeRef(v, "dec", c.dec);
    engine::visitNodeRef(v, "text", c.text);
    v.field("ShaderParam", c.ShaderParam);
  });
}
