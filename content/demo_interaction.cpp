#include "content/demo_interaction.h"

#include <memory>

#include "gallery/gallery.h"
#include "gallery/lx_camera_bound.h"
#include "input/swipe_and_gyro_control.h"
#include "input/vr_cursor.h"
#include "platform/headset.h"
#include "platform/input.h"
#include "platform/material.h"
#include "platform/renderer.h"
#include "platform/stereo.h"

using engine::Node;
using engine::Quat;
using engine::Vec3;

namespace demo {

namespace {

std::shared_ptr<engine::Material> material(const char* shader, const char* name) {
  auto m = std::make_shared<engine::Material>(engine::Shader::find(shader));
  m->name = name;
  return m;
}

}  // namespace

// A present headset wins over the phone. With neither, the node keeps its last pose.
void DemoHeadTracking::update() {
  auto& hs = world().service<engine::Headset>();
  if (hs.present()) {
    node().setLocalRotation(hs.headRotation());
    node().setLocalPosition(hs.headPosition());
    return;
  }
  // A phone in a cardboard viewer: the phone's attitude is the head's.
  auto* stereo = world().findService<engine::StereoSettings>();
  if (stereo && stereo->enabled() && !stereo->loadedDeviceName().empty()) {
    // The viewer's tracking needs the gyroscope, which the magic-window control only switches on
    // outside stereo mode.
    auto& in = world().service<engine::Input>();
    in.setGyroEnabled(true);
    const Quat att = in.gyroAttitude();
    // Both constants are unit quaternions: the left one, a 120 degree turn, permutes the reference
    // axes, and the right one is a half turn in the phone's own frame. The order of the factors
    // matters.
    node().setLocalRotation(Quat(0.5f, 0.5f, -0.5f, 0.5f) * att * Quat(0.0f, 0.0f, 1.0f, 0.0f));
  }
}

// Sets the world pose, so the parent's transform does not add to it. The anchor gives only its
// position, not its rotation; without one the base is the origin.
void DemoControllerPose::update() {
  auto& hs = world().service<engine::Headset>();
  const engine::Controller c = hs.activeController();
  const Vec3 base = anchor ? anchor->position() : Vec3::zero();
  node().setPosition(base + handOffset + hs.controllerPosition(c));
  node().setRotation(hs.controllerRotation(c));
}

GalleryInteraction addGalleryInteraction(engine::World& w, Node* rig, Node* camera) {
  GalleryInteraction out;
  if (camera) camera->addComponent<DemoHeadTracking>();

  if (rig && camera) {
    auto* sg = rig->addComponent<Luxmere::SwipeAndGyroControl>();
    sg->TargetOverride = camera;
    sg->TargetCameraForZoom = camera;
    sg->CardboardLogo = material("Luxmere/Unlit Opacity", "CardboardLogo");
    out.swipeAndGyro = sg;
  }

  // The hand controller: a laser ray that the gallery switches on while a controller is connected.
  Node* hand = w.createNode("Controller");
  auto* pose = hand->addComponent<DemoControllerPose>();
  pose->anchor = rig;
  auto* line = hand->addComponent<engine::LineRenderer>();
  line->useWorldSpace = false;
  line->positions = {Vec3::zero(), Vec3(0.0f, 0.0f, 5.0f)};
  line->startWidth = 0.004f;
  line->endWidth = 0.002f;
  line->setSharedMaterial(material("Luxmere/Laser", "Laser"));
  Node* dot = w.createNode("CursorDot", hand);
  dot->setLocalPosition(Vec3(0.0f, 0.0f, 5.0f));
  dot->addComponent<engine::MeshRenderer>()->setSharedMaterial(material("Luxmere/Laser", "CursorDot"));
  out.cursor = hand->addComponent<Luxmere::VRCursor>();
  out.controller = hand;
  return out;
}

void connectGallery(Gallery& g, const GalleryInteraction& gi) { g.swipeAndGyro = gi.swipeAndGyro; }

void addPaintingInteraction(engine::World& w, Node* main, Vec3 viewPoint) {
  if (!main) return;
  Node* center = w.createNode("CameraBoundCenter", main);
  center->setPosition(viewPoint);
  Node* effect = w.createNode("CameraBoundEffect", main);
  effect->setPosition(viewPoint);
  auto fx = material("Luxmere/Camera Bound", "CameraBoundEffect");
  fx->setFloat("_Intensity", 0.0f);
  effect->addComponent<engine::MeshRenderer>()->setSharedMaterial(fx);
  effect->setActive(false);
  auto* bound = center->addComponent<lxCameraBound>();
  bound->cameraObj = w.find("CameraFolder");
  bound->cameraBoundEffect = effect;
  // Only a tracked head leans; on a phone the magic window's dolly moves the camera on purpose and
  // must not read as leaning out.
  if (!w.service<engine::Headset>().present()) center->setActive(false);
}

}  // namespace demo
