/*
 * Paints small point meshes with the vertex colour step and compares the results with colours
 * worked out by hand or drawn from an identical random sequence. The fixture hangs a red brush
 * below the stack node, and paint() sends a mesh through the step and returns the colours of the
 * output. Vertices at the brush centre take the full effect and the far one takes none, so each
 * mesh carries its own control value.
 */
#include "gencache/lx_mesh_stack_vertex_color.h"

#include "platform/random.h"
#include "stack_fixture.h"

namespace {

using gencache_test::Job;
using gencache_test::LxGCache;

using engine::Color;
using engine::Vec3;
using VertexColor = LxGen::LxMeshStack_VertexColor;

struct VertexColorTest : gencache_test::StackFixture {
  engine::Node* node = nullptr;
  VertexColor* vc = nullptr;
  void SetUp() override {
    // The base set-up has to run first: it creates the stack node that becomes the brush's parent.
    StackFixture::SetUp();
    node = world.createNode("Brush", stack);
    vc = node->addComponent<VertexColor>();
    vc->Color = Color(1, 0, 0, 1);
  }
  // n vertices at the brush centre (full weight) and one far away.
  static std::shared_ptr<engine::Mesh> points(int n) {
    auto m = std::make_shared<engine::Mesh>();
    m->vertices.assign(static_cast<std::size_t>(n), Vec3(0, 0, 0));
    m->vertices.emplace_back(50, 0, 0);
    return m;
  }
  std::vector<Color> paint(const std::shared_ptr<engine::Mesh>& m) {
    return (*runStep(*vc, m)->EngineMeshes)[0]->colors;
  }
};

void expectNear(Color a, Color b, const char* what, int k) {
  EXPECT_NEAR(a.r, b.r, 1e-5f) << what << " " << k;
  EXPECT_NEAR(a.g, b.g, 1e-5f) << what << " " << k;
  EXPECT_NEAR(a.b, b.b, 1e-5f) << what << " " << k;
  EXPECT_NEAR(a.a, b.a, 1e-5f) << what << " " << k;
}

TEST_F(VertexColorTest, WithoutVariationEveryVertexMovesTowardsTheColourByItsWeight) {
  auto m = points(2);
  m->colors = {Color(0, 0, 1, 1), Color(0, 0, 1, 1), Color(0, 0, 1, 1)};
  // Variation is off in two ways: the flag is false although an amount is set, or the flag is true
  // with amount 0. Both passes must give the same plain colours.
  for (bool randomOnButZero : {false, true}) {
    vc->RandomVariation = randomOnButZero;
    vc->RandomVariationAmount = randomOnButZero ? 0.0f : 0.25f;
    vc->RandomVariationAmountAlpha = 1;  // no effect without an amount
    auto c = paint(m);
    expectNear(c[0], Color(1, 0, 0, 1), "centre", 0);
    expectNear(c[2], Color(0, 0, 1, 1), "far", 2);
  }
  EXPECT_TRUE(exactEquals(m->colors[0], Color(0, 0, 1, 1)));
}

TEST_F(VertexColorTest, VariationDrawsOncePerBlockFromASeededSequence) {
  vc->Color = Color(1, 1, 1, 1);
  vc->RandomVariation = true;
  vc->RandomVariationAmount = 1;
  vc->RandomVariationAmountGray = 0;
  vc->RandomVariationAmountAlpha = 1;
  vc->RandomVariationEvery = 4;
  auto m = points(9);  // 10 vertices: draws at 0, 4 and 8
  auto c = paint(m);
  // The seed has to be the one the step starts from for each mesh, or none of the expected colours
  // match.
  engine::Rng rng(100);
  for (int block = 0; block < 3; ++block) {
    // Declarators are evaluated from left to right, so the draws come in the order r, g, b, a.
    // Four value() calls passed as function arguments would have no fixed order.
    const float r = rng.value(), g = rng.value(), b = rng.value(), a = rng.value();
    // Blocks cover vertices 0-3, 4-7 and 8; the limit 9 leaves out the far vertex, which would
    // otherwise be compared with the third draw.
    for (int k = block * 4; k < std::min(block * 4 + 4, 9); ++k) expectNear(c[k], Color(r, g, b, a), "block", k);
  }
  // The far vertex has weight 0 (it was still counted for the blocks) and stays white.
  expectNear(c[9], Color(1, 1, 1, 1), "far", 9);
  // Re-seeded per mesh: the same colours again.
  auto again = paint(points(9));
  for (int k = 0; k < 10; ++k) EXPECT_TRUE(exactEquals(again[k], c[k])) << k;
  // Grey amount 1 turns the drawn colour into its grey.
  vc->RandomVariationAmountGray = 1;
  auto grey = paint(points(1));
  EXPECT_NEAR(grey[0].r, grey[0].g, 1e-6f);
  EXPECT_NEAR(grey[0].g, grey[0].b, 1e-6f);
}

TEST_F(VertexColorTest, WrongColourCountPaintsOverWhiteAndScaleShrinksTheBrush) {
  auto m = points(1);
  m->colors = {Color(0, 0, 0, 1)};  // one colour for two vertices
  auto c = paint(m);
  ASSERT_EQ(c.size(), 2u);
  // With weight 0 this vertex shows the base colour: white means the black entry of the mismatched
  // array was dropped.
  expectNear(c[1], Color(1, 1, 1, 1), "far over white", 1);
  node->setLocalScale(Vec3(2, 2, 2));
  Job in = LxGCache::GlobalCacheInstance().CreateStaticResult(std::make_shared<const LxGen::MeshItem>(points(1)));
  EXPECT_EQ(vc->GetJob(stack, in).Spec()->Args().As<VertexColor::ArgsData>().Soft.Size, 0.5f);
}

TEST_F(VertexColorTest, ChangeChecksLogWithDoLog) {
  EXPECT_FALSE(vc->CheckForChange(stack));
  EXPECT_FALSE(engine::Log::contains("CheckForChange"));
  vc->RandomVariationEvery = 8;
  EXPECT_TRUE(vc->CheckForChange(stack));
  EXPECT_EQ(engine::Log::count("LxMeshStack_VertexColor CheckForChange RandomVariationEvery"), 1u);
  EXPECT_EQ(engine::Log::count("LxMeshStack_VertexColor CheckForChange TransformT"), 1u);
  node->setLocalPosition(Vec3(1, 0, 0));
  EXPECT_TRUE(vc->CheckForChange(stack));
  // Counts add up from the start of the test, so this second change logs one more TransformT line
  // and none for the field.
  EXPECT_EQ(engine::Log::count("LxMeshStack_VertexColor CheckForChange RandomVariationEvery"), 1u);
  EXPECT_EQ(engine::Log::count("LxMeshStack_VertexColor CheckForChange TransformT"), 2u);
}

}  // namespace
