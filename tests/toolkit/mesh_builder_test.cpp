/*
 * Checks a mesh builder from raw growth of its arrays up to import from and export to an engine
 * mesh. The tests share one model: vertex channels run parallel to pos, arrays are larger than the
 * used counts, and removing a face only marks it until a later compaction closes the gaps. Two
 * helpers build inputs whose positions and colours encode the vertex index, so a test can tell
 * which vertex ended up where. Many expectations therefore compare a prefix of tris, because the
 * rest of the buffer is spare room.
 */
#include "toolkit/mesh_builder.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/log.h"

namespace {

using Builder = LxHelpers::LxMesh::MeshBuilder;
using engine::Color;
using engine::Vec2;
using engine::Vec3;

// Indexes pos only after AddVertex has run, since that call may enlarge the array. Only the
// position is set; a test that needs other channels fills them itself.
int addVertexAt(Builder& b, Vec3 p) {
  int v = b.AddVertex();
  b.pos[v] = p;
  return v;
}

TEST(MeshBuilderGrowth, VertexArraysStartAt16AndGrowTogether) {
  Builder b;
  EXPECT_EQ(b.AddVertex(), 0);
  EXPECT_EQ(b.pos.size(), 16u);
  // Optional channels are sized to pos.size(), the allocated length, and not to vertexCount(),
  // which is still 1 here.
  b.col.assign(16, Color(0.5f, 0.5f, 0.5f, 0.5f));
  b.uvs2.assign(16, Vec2(0.25f, 0.75f));
  for (int i = 1; i < 16; ++i) EXPECT_EQ(b.AddVertex(), i);
  EXPECT_EQ(b.pos.size(), 16u);
  EXPECT_EQ(b.AddVertex(), 16);
  // The 17th vertex no longer fits in 16 slots; the new length is 2 * (16 + 1) = 34, and the
  // channels in use must follow it to stay parallel to pos.
  EXPECT_EQ(b.pos.size(), 34u);
  EXPECT_EQ(b.col.size(), 34u);
  EXPECT_EQ(b.uvs2.size(), 34u);
  EXPECT_TRUE(b.norm.empty());                                         // absent channels stay absent
  EXPECT_TRUE(exactEquals(b.col[15], Color(0.5f, 0.5f, 0.5f, 0.5f)));  // contents kept
  EXPECT_TRUE(exactEquals(b.uvs2[15], Vec2(0.25f, 0.75f)));
  EXPECT_EQ(b.vertexCount(), 17);
}

TEST(MeshBuilderGrowth, TriangleBufferStartsAt36AndGrowsWithMarks) {
  Builder b;
  for (int i = 0; i < 3; ++i) b.AddVertex();
  EXPECT_EQ(b.AddTriangle(0, 1, 2), 0);
  // Lengths count indices, not faces: 36 entries hold 12 triangles.
  EXPECT_EQ(b.tris.size(), 36u);
  b.RemoveFace(0);
  // The first removal creates the marks with the length of tris, so the array has more entries
  // than there are faces.
  EXPECT_EQ(b.faceRemove.size(), 36u);
  for (int f = 1; f < 12; ++f) EXPECT_EQ(b.AddTriangle(2, 1, 0), f);
  EXPECT_EQ(b.tris.size(), 36u);
  EXPECT_EQ(b.AddTriangle(1, 2, 0), 12);
  // Face 12 needs indices 36 to 38, which forces growth to 2 * (12 + 1) = 26 faces, or 78 indices.
  // The marks grow along, keeping the old mark on face 0 and leaving the new face unmarked.
  EXPECT_EQ(b.tris.size(), 78u);
  EXPECT_EQ(b.faceRemove.size(), 78u);
  EXPECT_TRUE(b.IsFaceRemoved(0));
  EXPECT_FALSE(b.IsFaceRemoved(12));
  EXPECT_EQ(b.tris[36], 1);
  EXPECT_EQ(b.faceCount(), 13);
}

TEST(MeshBuilderEdit, AddQuadSplitsAlongTheShorterDiagonal) {
  struct Case {
    Vec3 p3;  // moving the third corner changes which diagonal is shorter
    std::vector<int> faces;
  };
  // Squared diagonals for the three cases, first to third corner against second to fourth: 2
  // against 2, 0.72 against 2, and 18 against 2. Only a strictly shorter first diagonal is chosen.
  for (const Case& c : {Case{Vec3(1, 1, 0), {0, 1, 3, 1, 2, 3}},        // square: tie -> i2-i4
                        Case{Vec3(0.6f, 0.6f, 0), {0, 2, 3, 0, 1, 2}},  // i1-i3 shorter
                        Case{Vec3(3, 3, 0), {0, 1, 3, 1, 2, 3}}}) {
    Builder b;
    addVertexAt(b, Vec3(0, 0, 0));
    addVertexAt(b, Vec3(1, 0, 0));
    addVertexAt(b, c.p3);
    addVertexAt(b, Vec3(0, 1, 0));
    // The return value is the index of the second of the two triangles added.
    EXPECT_EQ(b.AddQuad(0, 1, 2, 3), 1);
    EXPECT_EQ(std::vector<int>(b.tris.begin(), b.tris.begin() + 6), c.faces);
  }
}

TEST(MeshBuilderEdit, EdgeKeysAreOrderIndependent) {
  EXPECT_EQ(Builder::PackAndSort2Ints(5, 3), Builder::PackAndSort2Ints(3, 5));
  EXPECT_EQ(Builder::PackAndSort2Ints(5, 3), 3u * 65536u + 5u);
  EXPECT_EQ(Builder::PackAndSort2Ints(7, 7), (7u << 16) | 7u);
  EXPECT_EQ(Builder::PackAndSort2Ints64(5, 3), 3u * 65536u + 5u);
  // Above 16 bits the wide key stays unique where the narrow one collides.
  EXPECT_EQ(Builder::PackAndSort2Ints(1, 2), Builder::PackAndSort2Ints(0, 65538));
  // In the narrow layout both pairs give 65538, as 1 * 65536 + 2 and as 0 * 65536 + 65538. Edge
  // lookups on larger meshes need the wide key to keep such edges apart.
  EXPECT_NE(Builder::PackAndSort2Ints64(1, 2), Builder::PackAndSort2Ints64(0, 65538));
  EXPECT_EQ(Builder::PackAndSort2Ints64(70000, 3), Builder::PackAndSort2Ints64(3, 70000));
}

TEST(MeshBuilderEdit, VertexCopyUsesDefaultsForChannelsTheSourceLacks) {
  Builder src;
  addVertexAt(src, Vec3(1, 2, 3));
  Builder dst;
  addVertexAt(dst, Vec3(0, 0, 0));
  // The existing values differ from the expected defaults, so the checks below fail if a channel
  // missing in the source is merely left untouched.
  dst.col.assign(dst.pos.size(), Color(0, 0, 0, 0));
  dst.norm.assign(dst.pos.size(), Vec3(0, 0, 0));
  dst.uvs.assign(dst.pos.size(), Vec2(9, 9));
  EXPECT_EQ(dst.VertexCopy(0, 0, &src), 0);
  EXPECT_TRUE(exactEquals(dst.pos[0], Vec3(1, 2, 3)));
  EXPECT_TRUE(exactEquals(dst.col[0], Color(1, 1, 1, 1)));
  EXPECT_TRUE(exactEquals(dst.norm[0], Vec3(0, 0, 1)));
  EXPECT_TRUE(exactEquals(dst.uvs[0], Vec2(0, 0)));
  // A channel that both builders lack is not created by the copy.
  EXPECT_TRUE(dst.uvs2.empty());
  // Copy within the builder itself.
  addVertexAt(dst, Vec3(5, 5, 5));
  dst.col[1] = Color(0.1f, 0.2f, 0.3f, 0.4f);
  dst.VertexCopy(0, 1, nullptr);
  EXPECT_TRUE(exactEquals(dst.col[0], Color(0.1f, 0.2f, 0.3f, 0.4f)));
  // A null source means this builder itself. Index 99 lies beyond the 16 allocated entries, not
  // just beyond the two vertices in use.
  EXPECT_THROW(dst.VertexCopy(0, 99, nullptr), std::out_of_range);
}

TEST(MeshBuilderEdit, AddVertexFromAnotherBuilderCreatesLateChannelsZeroed) {
  Builder src;
  addVertexAt(src, Vec3(1, 1, 1));
  src.norm.assign(src.pos.size(), Vec3(0, 1, 0));
  src.col.assign(src.pos.size(), Color(0.2f, 0.4f, 0.6f, 0.8f));
  Builder dst;
  addVertexAt(dst, Vec3(7, 7, 7));
  int v = dst.AddVertex(src, 0);
  EXPECT_EQ(v, 1);
  // The new channel must cover the whole allocated length of pos. Vertices that existed before get
  // zeros, unlike VertexCopy, which fills in white and (0, 0, 1) when the source lacks a channel.
  ASSERT_EQ(dst.norm.size(), dst.pos.size());
  EXPECT_TRUE(exactEquals(dst.norm[0], Vec3(0, 0, 0)));
  EXPECT_TRUE(exactEquals(dst.norm[1], Vec3(0, 1, 0)));
  EXPECT_TRUE(exactEquals(dst.col[0], Color(0, 0, 0, 0)));
  EXPECT_TRUE(exactEquals(dst.col[1], Color(0.2f, 0.4f, 0.6f, 0.8f)));
  EXPECT_TRUE(dst.uvs.empty());
}

TEST(MeshBuilderEdit, InterpolateVertexBlendsEveryChannel) {
  Builder b;
  addVertexAt(b, Vec3(0, 0, 0));
  addVertexAt(b, Vec3(2, 4, 0));
  // Vertex 2 is only the destination; each blend below overwrites it, so the order of the blends
  // does not matter.
  b.AddVertex();
  b.norm.assign(b.pos.size(), Vec3());
  b.norm[0] = Vec3(1, 0, 0);
  b.norm[1] = Vec3(0, 2, 0);  // lengths blend linearly
  b.col.assign(b.pos.size(), Color(0, 0, 0, 0));
  b.col[1] = Color(1, 1, 1, 1);
  b.uvs.assign(b.pos.size(), Vec2());
  b.uvs[1] = Vec2(1, 0.5f);
  b.InterpolateVertex(2, 0, 1, 0.5f);
  EXPECT_TRUE(exactEquals(b.pos[2], Vec3(1, 2, 0)));
  // The normal's direction turns halfway, to 45 degrees, while its length goes from 1 to 2 and
  // reaches 1.5. A plain linear blend would give (0.5, 1, 0) instead.
  EXPECT_NEAR(b.norm[2].x, 1.5f * std::sqrt(0.5f), 1e-5);
  EXPECT_NEAR(b.norm[2].y, 1.5f * std::sqrt(0.5f), 1e-5);
  EXPECT_TRUE(exactEquals(b.col[2], Color(0.5f, 0.5f, 0.5f, 0.5f)));
  EXPECT_TRUE(exactEquals(b.uvs[2], Vec2(0.5f, 0.25f)));
  // Positions, colours and UVs extrapolate; the normal clamps.
  b.InterpolateVertex(2, 0, 1, 2.0f);
  EXPECT_TRUE(exactEquals(b.pos[2], Vec3(4, 8, 0)));
  EXPECT_TRUE(exactEquals(b.uvs[2], Vec2(2, 1)));
  // A factor of 2 is treated as 1 for the normal, which lands on the second endpoint (0, 2, 0).
  EXPECT_NEAR(b.norm[2].y, 2.0f, 1e-5);
  EXPECT_NEAR(b.norm[2].x, 0.0f, 1e-5);
  // Opposite normals still give a unit-length turn.
  b.norm[0] = Vec3(0, 0, 1);
  b.norm[1] = Vec3(0, 0, -1);
  b.InterpolateVertex(2, 0, 1, 0.5f);
  // A linear blend of these two would be the zero vector. The turn passes through a perpendicular
  // direction instead, hence length 1 and z near 0.
  EXPECT_NEAR(b.norm[2].magnitude(), 1.0f, 1e-5);
  EXPECT_NEAR(b.norm[2].z, 0.0f, 1e-5);
}

// Six vertices, four faces; vertex 5 is used only by face 3.
Builder sampleBuilder() {
  // Vertex 0 is likewise used only by face 0. Each vertex i has x = i and red = i / 10, which lets
  // the compaction tests recognise it after it has moved.
  Builder b;
  for (int i = 0; i < 6; ++i) addVertexAt(b, Vec3(float(i), 0, 0));
  b.col.assign(b.pos.size(), Color());
  for (int i = 0; i < 6; ++i) b.col[i] = Color(i / 10.0f, 0, 0, 1);
  b.AddTriangle(0, 1, 2);
  b.AddTriangle(2, 1, 3);
  b.AddTriangle(3, 4, 2);
  b.AddTriangle(4, 5, 3);
  return b;
}

TEST(MeshBuilderCompaction, CleanKeepsOrderAndVertices) {
  Builder b = sampleBuilder();
  b.CleanTriangleBufferFromRemovedFaces();  // no marks: nothing happens
  EXPECT_EQ(b.faceCount(), 4);
  b.RemoveFace(0);
  b.RemoveFace(2);
  b.CleanTriangleBufferFromRemovedFaces();
  EXPECT_EQ(b.faceCount(), 2);
  EXPECT_EQ(std::vector<int>(b.tris.begin(), b.tris.begin() + 6), (std::vector<int>{2, 1, 3, 4, 5, 3}));
  // The marks refer to the old face numbers, so they have to go once the faces have moved down.
  EXPECT_TRUE(b.faceRemove.empty());
  EXPECT_EQ(b.vertexCount(), 6);
}

TEST(MeshBuilderCompaction, RemoveUnusedVerticesRemapsInOrder) {
  Builder b = sampleBuilder();
  b.RemoveFace(0);  // vertex 0 becomes unused
  b.RemoveFace(3);  // vertex 5 becomes unused
  b.RemoveUnusedVerticesAndRemapIndices();
  EXPECT_EQ(b.vertexCount(), 4);
  EXPECT_EQ(b.faceCount(), 2);
  // Vertices 1 to 4 become 0 to 3, so face (2, 1, 3) turns into (1, 0, 2) and face (3, 4, 2) into
  // (2, 3, 1).
  EXPECT_EQ(std::vector<int>(b.tris.begin(), b.tris.begin() + 6), (std::vector<int>{1, 0, 2, 2, 3, 1}));
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(b.pos[i].x, float(i + 1));
    EXPECT_FLOAT_EQ(b.col[i].r, (i + 1) / 10.0f);
  }
  // Every vertex still used: only the face gaps close.
  Builder c = sampleBuilder();
  c.RemoveFace(1);
  c.RemoveUnusedVerticesAndRemapIndices();
  EXPECT_EQ(c.vertexCount(), 6);
  EXPECT_EQ(c.faceCount(), 3);
  EXPECT_EQ(std::vector<int>(c.tris.begin(), c.tris.begin() + 9), (std::vector<int>{0, 1, 2, 3, 4, 2, 4, 5, 3}));
}

TEST(MeshBuilderCompaction, ClearDropsRemovalMarks) {
  Builder b = sampleBuilder();
  b.RemoveFace(0);
  b.RemoveFace(1);
  // Clear resets the counts but keeps the storage. Marks left on faces 0 and 1 would hide the new
  // faces that reuse those numbers.
  b.Clear();
  EXPECT_EQ(b.vertexCount(), 0);
  EXPECT_EQ(b.faceCount(), 0);
  EXPECT_FALSE(b.pos.empty());  // arrays kept for reuse
  for (int i = 0; i < 3; ++i) addVertexAt(b, Vec3(float(i), float(i * i), 0));
  b.AddTriangle(0, 1, 2);
  b.AddTriangle(2, 1, 0);
  EXPECT_FALSE(b.IsFaceRemoved(0));
  EXPECT_FALSE(b.IsFaceRemoved(1));
  // The rebuilt faces survive both kinds of export.
  Builder copy = b;
  EXPECT_EQ(b.ToEngineMesh(nullptr, false)->triangles, (std::vector<int>{0, 1, 2, 2, 1, 0}));
  copy.RemoveFace(1);
  EXPECT_EQ(copy.ToEngineMesh(nullptr, true)->triangles, (std::vector<int>{0, 1, 2}));
}

TEST(MeshBuilderCompaction, FaceIndicesOutsideTheMarksThrow) {
  Builder b = sampleBuilder();
  // Creates the mark array, whose length, not the face count, is the upper bound tested below.
  b.RemoveFace(2);
  EXPECT_THROW(b.IsFaceRemoved(-1), std::out_of_range);
  EXPECT_THROW(b.IsFaceRemoved(static_cast<int>(b.faceRemove.size())), std::out_of_range);
  // The last two arguments are the first face and the end of the range. An end of -1 stands for
  // all faces, but a start of -1 is taken literally and fails.
  EXPECT_THROW(b.Tessellate(0.1f, 0, 0, engine::Mat4::identity(), false, -1, -1), std::out_of_range);
  b.uvs.assign(b.pos.size(), Vec2(0, 0));
  EXPECT_THROW(b.SliceUVByLineSegment(Vec2(0, -1), Vec2(0, 1), -1, -1), std::out_of_range);
  EXPECT_EQ(b.faceCount(), 4);
}

TEST(MeshBuilderEngine, RoundTripThroughAnEngineMesh) {
  engine::Mesh m;
  m.vertices = {Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(0, 1, 0), Vec3(1, 1, 0)};
  m.normals.assign(4, Vec3(0, 0, -1));
  m.setUv(0, std::vector<Vec2>{Vec2(0, 0), Vec2(1, 0), Vec2(0, 1), Vec2(1, 1)});
  m.triangles = {0, 2, 1, 2, 3, 1};
  Builder b;
  b.FromEngineMesh(m);
  EXPECT_EQ(b.vertexCount(), 4);
  EXPECT_EQ(b.faceCount(), 2);
  EXPECT_TRUE(b.col.empty());
  EXPECT_TRUE(b.uvs2.empty());
  b.RemoveFace(0);
  auto out = b.ToEngineMesh(nullptr, true);
  // Face (2, 3, 1) keeps vertices 1, 2, 3 renumbered 0, 1, 2.
  EXPECT_EQ(out->vertices.size(), 3u);
  // The face keeps its corner order: 2, 3, 1 becomes 1, 2, 0 after renumbering, and old vertex 3
  // is now entry 2.
  EXPECT_EQ(out->triangles, (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(out->normals.size(), 3u);
  EXPECT_TRUE(out->colors.empty());
  EXPECT_TRUE(exactEquals(out->uv(0)[2], Vec2(1, 1)));
  EXPECT_TRUE(out->uvs[1].empty());
  // The engine mesh handed in is not aliased.
  EXPECT_EQ(m.vertices.size(), 4u);
}

TEST(MeshBuilderEngine, ExportKeepsChannelsTheBuilderLacks) {
  engine::Mesh target;
  target.colors.assign(3, Color(1, 0, 0, 1));
  Builder b;
  for (int i = 0; i < 3; ++i) addVertexAt(b, Vec3(float(i), 0, 0));
  b.AddTriangle(0, 1, 2);
  auto shared = std::make_shared<engine::Mesh>(target);
  auto out = b.ToEngineMesh(shared, false);
  // A mesh passed in is filled in place and returned. Its colours stay because the builder has
  // none to write over them.
  EXPECT_EQ(out.get(), shared.get());
  EXPECT_EQ(out->vertices.size(), 3u);
  EXPECT_EQ(out->colors.size(), 3u);
  // tryToRemoveUnusedVertices without marks keeps unused vertices.
  addVertexAt(b, Vec3(9, 9, 9));
  EXPECT_EQ(b.ToEngineMesh(nullptr, true)->vertices.size(), 4u);
  // All faces removed: empty mesh.
  b.RemoveFace(0);
  auto empty = b.ToEngineMesh(nullptr, true);
  EXPECT_TRUE(empty->vertices.empty());
  EXPECT_TRUE(empty->triangles.empty());
}

TEST(MeshBuilderEngine, MismatchedChannelsAreLoggedAndBadFacesDropped) {
  // The log is shared state, and the exact counts below need it to start empty.
  engine::Log::clear();
  engine::Mesh m;
  m.vertices.assign(12, Vec3());
  m.normals.assign(11, Vec3(0, 1, 0));
  m.colors.assign(10, Color());
  // Index 12 is the first one past the 12 vertices and -1 is below the range, so the second and
  // third faces are dropped whole and the last one moves up.
  m.triangles = {0, 1, 2, 3, 4, 12, 5, 6, -1, 7, 8, 9};
  Builder b;
  b.FromEngineMesh(m);
  EXPECT_EQ(engine::Log::count("FromEngineMesh() norm ERROR 11 12"), 1u);
  EXPECT_EQ(engine::Log::count("FromEngineMesh() col  ERROR 10 12"), 1u);
  // An empty channel counts as absent, not as mismatched, so it logs nothing.
  EXPECT_EQ(engine::Log::count("FromEngineMesh() uvs"), 0u);
  EXPECT_EQ(b.norm.size(), 11u);  // kept as loaded
  EXPECT_EQ(b.faceCount(), 2);
  EXPECT_EQ(std::vector<int>(b.tris.begin(), b.tris.begin() + 6), (std::vector<int>{0, 1, 2, 7, 8, 9}));
  EXPECT_TRUE(engine::Log::contains("FromEngineMesh() tris ERROR 2"));
}

// 12 vertices, 10 colours: the short channel is kept as loaded.
engine::Mesh meshWithShortColours() {
  // The faces leave vertices 6 to 8 unused, and vertices 10 and 11 have no colour. The tests below
  // depend on both gaps.
  engine::Mesh m;
  for (int i = 0; i < 12; ++i) m.vertices.emplace_back(float(i), 0, 0);
  for (int i = 0; i < 10; ++i) m.colors.emplace_back(i / 10.0f, 0, 0, 1);
  m.triangles = {0, 1, 2, 3, 4, 5, 9, 10, 11};
  return m;
}

TEST(MeshBuilderEngine, ShortChannelsExportWhatTheyHold) {
  Builder b;
  b.FromEngineMesh(meshWithShortColours());
  auto out = b.ToEngineMesh(nullptr, false);
  EXPECT_EQ(out->vertices.size(), 12u);
  ASSERT_EQ(out->colors.size(), 10u);
  EXPECT_FLOAT_EQ(out->colors[9].r, 0.9f);
  // Once vertices are added the channel grows with pos and is complete again.
  b.AddVertex();
  EXPECT_EQ(b.col.size(), b.pos.size());
  // Vertices 10 and 11 now have colour entries too, so the export covers all 13 vertices.
  EXPECT_EQ(b.ToEngineMesh(nullptr, false)->colors.size(), 13u);
}

TEST(MeshBuilderEngine, VertexRemovalWithAShortChannelThrowsAndKeepsTheBuilder) {
  Builder b;
  b.FromEngineMesh(meshWithShortColours());
  b.RemoveFace(0);  // vertices 0..2 unused: 3..5 and 9..11 would move down
  // Moving vertices 10 and 11 would need colours that do not exist. The exception has to come
  // before anything is changed, which the checks below confirm for counts, marks, positions and
  // indices.
  EXPECT_THROW(b.ToEngineMesh(nullptr, true), std::out_of_range);
  EXPECT_EQ(b.vertexCount(), 12);
  EXPECT_EQ(b.faceCount(), 3);
  EXPECT_TRUE(b.IsFaceRemoved(0));
  for (int i = 0; i < 12; ++i) EXPECT_EQ(b.pos[i].x, float(i)) << i;
  EXPECT_EQ(std::vector<int>(b.tris.begin(), b.tris.begin() + 9), (std::vector<int>{0, 1, 2, 3, 4, 5, 9, 10, 11}));
  // Every vertex still used: nothing moves, so the faces compact as usual.
  Builder c;
  c.FromEngineMesh(meshWithShortColours());
  c.AddTriangle(6, 7, 8);
  // Uses 6 to 8 a second time, so removing this face leaves no vertex unused. Four of the five
  // faces remain, giving 12 indices.
  c.AddTriangle(8, 7, 6);
  c.RemoveFace(4);
  auto out = c.ToEngineMesh(nullptr, true);
  EXPECT_EQ(out->triangles.size(), 12u);
  EXPECT_EQ(out->vertices.size(), 12u);
}

TEST(MeshBuilderEngine, TrailingVerticesDropWithAShortChannelWhenNothingMoves) {
  Builder b;
  b.FromEngineMesh(meshWithShortColours());
  b.AddTriangle(6, 7, 8);
  b.RemoveFace(2);  // the face on 9..11: those vertices go, 0..8 keep their places
  auto out = b.ToEngineMesh(nullptr, true);
  EXPECT_EQ(out->vertices.size(), 9u);
  // The ten colours are cut to nine: vertex 9 had one, but it goes together with its vertex.
  ASSERT_EQ(out->colors.size(), 9u);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(out->vertices[i].x, float(i)) << i;
    EXPECT_FLOAT_EQ(out->colors[i].r, i / 10.0f) << i;
  }
  EXPECT_EQ(out->triangles, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace
