/*
 * Checks shaders as process-wide named objects and materials as property stores built on them.
 * Global floats, keywords and the auto-create switch belong to the shader class and outlast a
 * single material, so the fixture holds a state guard and several tests call the reset themselves.
 * Materials keep their own values, keywords and texture placement, and fall back to the shader or
 * to neutral values where nothing was set.
 */
#include "platform/material.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/log.h"
#include "support/process_state_guard.h"

using namespace engine;

namespace {

class MaterialTest : public testing::Test {
 protected:
  test_support::ProcessStateGuard processState;
};

TEST_F(MaterialTest, ShaderFindSharesOneShaderPerName) {
  auto a = Shader::find("Luxmere/unlit Transparent Color");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->name(), "Luxmere/unlit Transparent Color");
  // Compares pointers: a second lookup must return the same object, so a change made through one
  // handle is seen through the other.
  EXPECT_EQ(Shader::find("Luxmere/unlit Transparent Color"), a);
  EXPECT_NE(Shader::find("Luxmere/replace Wireframe"), a);
  // An empty name gives null even while unknown names are being created on demand.
  EXPECT_EQ(Shader::find(""), nullptr);
}

TEST_F(MaterialTest, WithoutAutoCreateOnlyDeclaredShadersAreFound) {
  // With creation off, a lookup of an undeclared name returns null and must not register it, which
  // the repeated lookup below confirms.
  Shader::setAutoCreate(false);
  EXPECT_EQ(Shader::find("Luxmere/replace Wireframe"), nullptr);
  auto declared = Shader::declare("Luxmere/unlit");
  EXPECT_EQ(Shader::find("Luxmere/unlit"), declared);
  EXPECT_EQ(Shader::find("Luxmere/replace Wireframe"), nullptr);

  // The reset also turns creation back on, so the name that was refused above is found again.
  Shader::reset();
  EXPECT_TRUE(Shader::autoCreate());
  EXPECT_NE(Shader::find("Luxmere/replace Wireframe"), nullptr);
}

TEST_F(MaterialTest, GlobalFloatsByNameAndIdAgree) {
  EXPECT_EQ(Shader::getGlobalFloat("_ResetTimeStamp"), 0.0f);
  Shader::setGlobalFloat("_ResetTimeStamp", 12.5f);
  // The value was written by name before this id was requested, so the name and the id have to
  // lead to the same slot.
  int id = Shader::propertyToId("_ResetTimeStamp");
  EXPECT_EQ(Shader::getGlobalFloat(id), 12.5f);
  Shader::setGlobalFloat(id, -3.0f);
  EXPECT_EQ(Shader::getGlobalFloat("_ResetTimeStamp"), -3.0f);
  EXPECT_EQ(Shader::propertyName(id), "_ResetTimeStamp");
  EXPECT_EQ(Shader::propertyToId("_ResetTimeStamp"), id);
  EXPECT_NE(Shader::propertyToId("_Other"), id);
  // Reading an unknown name does not register it.
  EXPECT_EQ(Shader::getGlobalFloat("_NeverSeenGlobal"), 0.0f);
  // -1 means that the name has no id. Reading by name therefore has to look the id up without
  // allocating one.
  EXPECT_EQ(Shader::findPropertyId("_NeverSeenGlobal"), -1);

  Shader::reset();
  EXPECT_EQ(Shader::getGlobalFloat("_ResetTimeStamp"), 0.0f);
  EXPECT_EQ(Shader::propertyToId("_ResetTimeStamp"), id);  // ids survive a reset
}

TEST_F(MaterialTest, GlobalKeywordsToggle) {
  EXPECT_FALSE(Shader::isKeywordEnabled("FOG_ON"));
  Shader::disableKeyword("FOG_ON");  // disabling an unknown keyword is harmless
  Shader::enableKeyword("FOG_ON");
  // Enabling twice does not count up: the single disable below is enough to switch the keyword
  // off.
  Shader::enableKeyword("FOG_ON");
  EXPECT_TRUE(Shader::isKeywordEnabled("FOG_ON"));
  // Names match as a whole; a prefix of an enabled keyword is not enabled.
  EXPECT_FALSE(Shader::isKeywordEnabled("FOG"));
  Shader::disableKeyword("FOG_ON");
  EXPECT_FALSE(Shader::isKeywordEnabled("FOG_ON"));
  // Switched on again so that the reset has something to clear.
  Shader::enableKeyword("FOG_ON");
  Shader::reset();
  EXPECT_FALSE(Shader::isKeywordEnabled("FOG_ON"));
}

TEST_F(MaterialTest, StoresAnyPropertyAndReadsItBack) {
  Material m(Shader::find("Luxmere/tunnel"));
  EXPECT_EQ(m.shader()->name(), "Luxmere/tunnel");
  EXPECT_FALSE(m.hasProperty("_rectW"));

  m.setFloat("_rectW", 1.25f);
  m.setInt("_Mode", 3);
  m.setVector("_PosAndSize", {0, 0, 1.015f, 2.015f});
  m.setColor("_TintColor", Color(0.1f, 0.2f, 0.3f, 0.4f));
  auto tex = std::make_shared<Texture>();
  m.setTexture("_Mask", tex);

  EXPECT_EQ(m.getFloat("_rectW"), 1.25f);
  EXPECT_EQ(m.getInt("_Mode"), 3);
  EXPECT_TRUE(exactEquals(m.getVector("_PosAndSize"), Vec4(0, 0, 1.015f, 2.015f)));
  EXPECT_TRUE(exactEquals(m.getColor("_TintColor"), Color(0.1f, 0.2f, 0.3f, 0.4f)));
  EXPECT_EQ(m.getTexture("_Mask"), tex);
  for (const char* name : {"_rectW", "_Mode", "_PosAndSize", "_TintColor", "_Mask"})
    EXPECT_TRUE(m.hasProperty(name)) << name;

  // Overwriting keeps one slot per name; by id and by name are the same slot.
  m.setFloat(Shader::propertyToId("_rectW"), 2.0f);
  EXPECT_EQ(m.getFloat("_rectW"), 2.0f);
  // Colours and vectors share their slot.
  m.setVector("_TintColor", {1, 2, 3, 4});
  EXPECT_TRUE(exactEquals(m.getColor("_TintColor"), Color(1, 2, 3, 4)));
  // Floats and ints do not.
  EXPECT_EQ(m.getFloat("_Mode"), 0.0f);
}

TEST_F(MaterialTest, UnsetPropertiesReadNeutral) {
  // No shader is attached, so reads have to work on a bare material.
  Material m;
  EXPECT_EQ(m.getFloat("_Opacity"), 0.0f);
  EXPECT_EQ(m.getInt("_Opacity"), 0);
  EXPECT_TRUE(exactEquals(m.getVector("_Opacity"), Vec4()));
  EXPECT_TRUE(exactEquals(m.getColor("_Opacity"), Color::clear()));
  EXPECT_EQ(m.getTexture("_Opacity"), nullptr);
  EXPECT_TRUE(exactEquals(m.getTextureOffset("_Opacity"), Vec2(0, 0)));
  // The neutral scale is 1 and not 0, which leaves texture coordinates unchanged.
  EXPECT_TRUE(exactEquals(m.getTextureScale("_Opacity"), Vec2(1, 1)));
  // -1 is what findPropertyId returns for an unknown name, so the id overloads must treat it as an
  // unset property and not use it as an index.
  EXPECT_FALSE(m.hasProperty(-1));
  EXPECT_EQ(m.getFloat(-1), 0.0f);
}

TEST_F(MaterialTest, TextureOffsetAndScalePerProperty) {
  Material m;
  m.setMainTextureOffset({0.25f, -0.5f});
  // Only the scale is given here and only the offset above. The half that was not set must still
  // read as its neutral value.
  m.setTextureScale("_Detail", {2, 3});
  EXPECT_TRUE(exactEquals(m.getTextureOffset("_MainTex"), Vec2(0.25f, -0.5f)));
  EXPECT_TRUE(exactEquals(m.mainTextureScale(), Vec2(1, 1)));
  EXPECT_TRUE(exactEquals(m.getTextureOffset("_Detail"), Vec2(0, 0)));
  EXPECT_TRUE(exactEquals(m.getTextureScale("_Detail"), Vec2(2, 3)));
  // Setting the texture keeps its placement.
  auto tex = std::make_shared<Texture>();
  m.setMainTexture(tex);
  EXPECT_EQ(m.getTexture("_MainTex"), tex);
  EXPECT_TRUE(exactEquals(m.mainTextureOffset(), Vec2(0.25f, -0.5f)));

  // The overload without a name writes the "_Color" property, just as the main texture calls use
  // "_MainTex".
  m.setColor(Color::red());
  EXPECT_TRUE(exactEquals(m.getColor("_Color"), Color::red()));
  EXPECT_TRUE(exactEquals(m.color(), Color::red()));
}

TEST_F(MaterialTest, InstanceIsAnIndependentNamedCopy) {
  auto asset = std::make_shared<Material>(Shader::find("Luxmere/painting"));
  asset->name = "Painting";
  asset->setFloat("_Dissolve", 0.0f);
  asset->setMainTextureOffset({0.5f, 0});
  asset->enableKeyword("GLOW");
  asset->setRenderQueue(3000);

  auto inst = asset->instantiate();
  EXPECT_EQ(inst->name, "Painting (Instance)");
  // The copy refers to the same shader object; values, keywords and texture placement are what get
  // duplicated.
  EXPECT_EQ(inst->shader(), asset->shader());
  EXPECT_EQ(inst->renderQueue(), 3000);
  EXPECT_TRUE(inst->isKeywordEnabled("GLOW"));
  EXPECT_TRUE(exactEquals(inst->mainTextureOffset(), Vec2(0.5f, 0)));

  // From here on writes go to the copy, and the asset is read back to show that no storage is
  // shared.
  inst->setFloat("_Dissolve", 1.0f);
  inst->setMainTextureOffset({0.75f, 0});
  inst->disableKeyword("GLOW");
  EXPECT_EQ(asset->getFloat("_Dissolve"), 0.0f);
  EXPECT_TRUE(exactEquals(asset->mainTextureOffset(), Vec2(0.5f, 0)));
  EXPECT_TRUE(asset->isKeywordEnabled("GLOW"));
}

TEST_F(MaterialTest, MaterialKeywordsAreLocal) {
  Material m;
  m.enableKeyword("A");
  // Keywords form a set: A, A and B leave two entries, and one disable removes A.
  m.enableKeyword("A");
  m.enableKeyword("B");
  EXPECT_EQ(m.shaderKeywords().size(), 2u);
  EXPECT_FALSE(Shader::isKeywordEnabled("A"));
  m.disableKeyword("A");
  EXPECT_FALSE(m.isKeywordEnabled("A"));
  EXPECT_TRUE(m.isKeywordEnabled("B"));
}

TEST_F(MaterialTest, RenderQueueFollowsShaderUnlessOverridden) {
  auto shader = Shader::find("Luxmere/transparent");
  // The queue is changed on the shader and not on the material, so the material has to read it
  // through the shader.
  shader->renderQueue = 3000;
  Material m(shader);
  EXPECT_EQ(m.renderQueue(), 3000);
  EXPECT_TRUE(m.setRenderQueue(2450));
  EXPECT_EQ(m.renderQueue(), 2450);

  // A refused value leaves the override of 2450 in place and logs the setter's name.
  for (int bad : {-2, 5001}) {
    Log::clear();
    EXPECT_FALSE(m.setRenderQueue(bad));
    EXPECT_EQ(m.renderQueue(), 2450);
    EXPECT_TRUE(Log::contains("setRenderQueue")) << bad;
  }
  // This special value removes the override, so the shader's 3000 shows through again.
  EXPECT_TRUE(m.setRenderQueue(Material::kQueueFromShader));
  EXPECT_EQ(m.renderQueue(), 3000);
  // With neither an override nor a shader, the geometry queue is the fallback.
  EXPECT_EQ(Material().renderQueue(), Shader::kGeometryQueue);
}

}  // namespace
