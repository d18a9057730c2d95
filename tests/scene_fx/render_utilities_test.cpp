/*
 * Exercises components that act on shared state: global shader values and keywords, a camera's
 * replacement shader, the world's mouse input and a static depth texture. Fields or input are set
 * first, then an enable or a step lets the component act, and the shared state is read back.
 * FxWorld resets the shader state around each test, but the static texture has to be released by
 * the test that sets it.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/camera.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/material.h"
#include "platform/renderer.h"
#include "platform/texture.h"
#include "scene_fx/camera_replacement_shaders.h"
#include "scene_fx/lx_kinect_depth.h"
#include "scene_fx/lx_set_global_shader_param.h"
#include "scene_fx/pointer_controls.h"
#include "scene_fx/scene_fx_world.h"

namespace {

using engine::Shader;
using scenefx_test::FxWorld;

TEST(LxSetGlobalShaderParam, FloatsAndKeywordsFromTextEntries) {
  FxWorld w;
  // Switched on beforehand so that FOG=0 has something to switch off.
  Shader::enableKeyword("FOG");
  engine::Node* n = w.node("params");
  // The entries are applied on enable, with no step needed, so both lists must be complete before
  // the node becomes active.
  n->setActive(false);
  auto* p = n->addComponent<LxSetGlobalShaderParam>();
  // Covers a plain number, text that is no number and gives 0, an entry without an equals sign,
  // and spaces around a value.
  p->cmd = {"_Glow=0.75", "_Broken=abc", "no equals sign", "_Third= -2 ", "_A=1", "_B=2", "_C=3", "_D=4"};
  p->cmdBool = {"FOG=0", "RAIN=1", "SNOW=maybe", "bad"};
  n->setActive(true);
  EXPECT_FLOAT_EQ(Shader::getGlobalFloat("_Glow"), 0.75f);
  EXPECT_FLOAT_EQ(Shader::getGlobalFloat("_Broken"), 0.0f);
  EXPECT_FLOAT_EQ(Shader::getGlobalFloat("_Third"), -2.0f);
  EXPECT_FLOAT_EQ(Shader::getGlobalFloat("_D"), 4.0f);
  // Mirrors follow the entry index, the skipped entry included.
  EXPECT_FLOAT_EQ(p->f1, 0.75f);
  EXPECT_FLOAT_EQ(p->f2, 0.0f);
  // The third entry has no equals sign, so its mirror keeps 0.5 and the fourth entry still lands
  // in f4.
  EXPECT_FLOAT_EQ(p->f3, 0.5f);
  EXPECT_FLOAT_EQ(p->f4, -2.0f);
  EXPECT_FLOAT_EQ(p->f6, 2.0f);
  // The mirrors stop following at the seventh entry: _C=3 leaves f7 at 0.5, while the eighth entry
  // still reaches its global.
  EXPECT_FLOAT_EQ(p->f7, 0.5f);
  EXPECT_FALSE(Shader::isKeywordEnabled("FOG"));
  EXPECT_TRUE(Shader::isKeywordEnabled("RAIN"));
  // A value that is no number still turns the keyword on.
  EXPECT_TRUE(Shader::isKeywordEnabled("SNOW"));
  EXPECT_FALSE(p->b1);
  EXPECT_TRUE(p->b2);
  EXPECT_TRUE(p->b3);
  EXPECT_FALSE(p->b4);
}

TEST(CameraReplacementShaders, WireframeFromTheSecondEnableAndReplacementFollowsItsShader) {
  FxWorld w;
  engine::Node* cn = w.node("cam");
  auto* cam = cn->addComponent<engine::Camera>();
  auto* wf = cn->addComponent<wireframe>();
  w.step();
  EXPECT_FALSE(cam->replacementShader()) << "the first enable precedes the look-up";
  ASSERT_TRUE(wf->wireshader);
  // The step above has looked the shader up, so this second enable can hand it to the camera.
  wf->setEnabled(false);
  wf->setEnabled(true);
  ASSERT_TRUE(cam->replacementShader());
  EXPECT_EQ(cam->replacementShader()->name(), "Luxmere/replace Wireframe");
  EXPECT_EQ(cam->replacementTag(), "RenderType");
  wf->setEnabled(false);
  EXPECT_FALSE(cam->replacementShader());

  engine::Node* cn2 = w.node("cam2");
  auto* cam2 = cn2->addComponent<engine::Camera>();
  // Inactive while shader and argument are set, because the enable passes both to the camera.
  cn2->setActive(false);
  auto* r = cn2->addComponent<ReplaceShaderForCamera>();
  r->shader = Shader::find("Depth");
  r->argument = "Queue";
  cn2->setActive(true);
  EXPECT_EQ(cam2->replacementShader(), r->shader);
  EXPECT_EQ(cam2->replacementTag(), "Queue");
  // Swapped while enabled: the next step notices the change and curShader follows it.
  r->shader = Shader::find("Normals");
  w.step();
  EXPECT_EQ(cam2->replacementShader()->name(), "Normals");
  EXPECT_EQ(r->curShader, r->shader);

  Shader::reset();
  // With the known shaders dropped and creation on demand off, the look-up fails, which leads to
  // the logged message.
  Shader::setAutoCreate(false);
  engine::Log::clear();
  auto* lonely = w.node("cam3")->addComponent<wireframe>();
  w.step();
  EXPECT_FALSE(lonely->wireshader);
  EXPECT_TRUE(engine::Log::contains("wireshader NULL 1!"));
}

TEST(lxEnableOnMouseButton, StartsOnTheActiveRootAndCyclesOnClicks) {
  FxWorld w;
  auto& in = w.world->service<engine::Input>();
  engine::Node* a = w.node("a");
  engine::Node* b = w.node("b");
  engine::Node* c = w.node("c");
  a->setActive(false);
  c->setActive(false);
  auto* e = w.node("switch")->addComponent<lxEnableOnMouseButton>();
  e->roots = {a, b, c};
  w.step();
  // Only b was left active, so its index is picked up as the starting point.
  EXPECT_EQ(e->current, 1);
  // From 1 the clicks go to 2, wrap to 0 and come back to 1.
  const int expected[] = {2, 0, 1};
  for (int want : expected) {
    in.setMouseButton(0, true);
    w.step();
    // The button is released for a step so that the next round counts as a new click.
    in.setMouseButton(0, false);
    w.step();
    EXPECT_EQ(e->current, want);
    EXPECT_EQ(a->activeSelf(), want == 0);
    EXPECT_EQ(b->activeSelf(), want == 1);
    EXPECT_EQ(c->activeSelf(), want == 2);
  }
  auto* none = w.node("none")->addComponent<lxEnableOnMouseButton>();
  in.setMouseButton(0, true);
  w.step();
  EXPECT_EQ(none->current, 0);
}

TEST(testMoveByMouse, OneHundredPixelsRightMovePointEightUnits) {
  FxWorld w;
  auto& in = w.world->service<engine::Input>();
  engine::Node* n = w.node("drag");
  n->addComponent<testMoveByMouse>();
  in.setMousePosition({500, 300});
  // One step with the button up lets the component see the starting position, so the drag is
  // measured from x = 500.
  w.step();
  in.setMouseButton(0, true);
  // Ten moves of 10 pixels make 100 pixels; 0.8 units in all means 0.008 per pixel.
  for (int i = 1; i <= 10; ++i) {
    in.setMousePosition({500.0f + 10.0f * i, 300});
    w.step();
  }
  EXPECT_NEAR(n->localPosition().x, 0.8f, 1e-4f);
  EXPECT_NEAR(n->localPosition().y, 0.0f, 1e-6f);
  in.setMouseButton(0, false);
  in.setMousePosition({0, 0});
  w.step();
  EXPECT_NEAR(n->localPosition().x, 0.8f, 1e-4f) << "not held: no drag";
}

TEST(LxAccessKinectDepth, ShowsTheSharedDepthTextureOnceSet) {
  FxWorld w;
  engine::Node* n = w.node("screen");
  auto mat = std::make_shared<engine::Material>();
  n->addComponent<engine::MeshRenderer>()->setSharedMaterial(mat);
  n->addComponent<LxAccessKinectDepth>();
  w.step();
  EXPECT_FALSE(mat->mainTexture());
  LxKinectDepth::texture = std::make_shared<engine::Texture>(4, 4);
  w.step();
  // The check is on the shared material itself, so the component writes to that and not to a copy
  // of the renderer's own.
  EXPECT_EQ(mat->mainTexture(), LxKinectDepth::texture);
  // The texture is static and would otherwise still be set for the next test.
  LxKinectDepth::texture.reset();
}

}  // namespace
