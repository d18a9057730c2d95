#pragma once
// LxMeshFromImageAlpha: a mesh covering the opaque region of an image. The image comes through the
// cache's "ImageLoad" process, so each file is decoded once; the mesh itself is the cache process
// "ImageAlphaMesh" over that job:
//   1. the crop of the image is resampled to a grid of quality·16 cells on its longer side (at most
//      1024, at most one cell per pixel); a cell is opaque when its mean alpha is above the
//      threshold (alphaThreshold, or 254/255 with trimSemiTransparent);
//   2. the outline of the opaque cells is traced and simplified to within 0.75 cells, holes kept
//      (AlphaOutline), and triangulated with interior points every few cells (PolygonTriangulation);
//   3. the mesh is size wide (times 1 + aspectShift) and keeps the crop's aspect, with handle
//      (0..1 across the crop; z moves the plane) at the origin, UVs into the whole image; flip
//      mirrors it in x; with useDepthMap and a depth image, each vertex moves towards -z (the
//      viewer's side) by depth·depthMapScale + depthMapOffset, the depth image's red channel
//      blurred by depthMapSmooth pixels first; bendX/bendY bend it (LxMesh::Bend3DCoord).
// The other authored settings (projection, warps, soft depth) are kept but not used.

#include <memory>
#include <string>

#include "gencache/change_detectors.h"
#include "gencache/lx_gcache_lib.h"
#include "gencache/lx_mesh_stack.h"
#include "gencache/mesh_stack_core.h"
#include "platform/texture.h"

namespace LxGen {

class LxMeshFromImageAlpha : public engine::Behaviour,
                             public MeshStackCore::IMeshGenerator,
                             public LxMeshStack::IMeshSupplier,
                             public LxMeshStack::IMeshGenerator {
 public:
  struct ArgsData {
    float quality = 15;
    float size = 1;
    float aspectShift = 0;
    engine::Vec3 handle{0.5f, 0.5f, 0};
    float cropW = 1, cropH = 1;
    engine::Vec2 cropOffset{0, 0};
    bool flip = false;
    bool useDepthMap = true;
    std::string depthMapPath;
    float depthMapSmooth = 0, depthMapScale = 1, depthMapOffset = 0;
    float alphaThreshold = 0.5f;
    bool trimSemiTransparent = false;
    float bendX = 0, bendY = 0;
    auto Fields() const {
      return std::tie(quality, size, aspectShift, handle, cropW, cropH, cropOffset, flip, useDepthMap, depthMapPath,
                      depthMapSmooth, depthMapScale, depthMapOffset, alphaThreshold, trimSemiTransparent, bendX, bendY);
    }
  };

  float quality = 15;
  float size = 1;
  float aspectShift = 0;
  engine::Vec3 handle{0.5f, 0.5f, 0};
  float cropW = 1, cropH = 1;
  engine::Vec2 cropOffset{0, 0};
  bool flip = false;
  bool useDepthMap = true;
  std::shared_ptr<engine::Texture> depthMap;
  float depthMapSmooth = 0, depthMapScale = 1, depthMapOffset = 0;
  bool simpleDepthMap = true;
  bool clearBlurCacheNow = false, useTextureAlpha = false, trimSemiTransparent = false;
  std::shared_ptr<engine::Texture> inputTexture;
  float warpCoarseAmount = 0, warpAmount = 0, softDepth = 0, softDepthOffset = 0, depthSize = 0;
  float depthCircular = 1, depthAspect = 1;
  bool quads = true;
  float bendX = 0, bendY = 0, bendZ = 0;
  bool bendToSphere = false, centerSphere = false;
  engine::Vec2 preBendScale{1, 1};
  engine::Vec4 projPlane{0, 1, 0, 0};
  bool projection = false, projectBackwards = false, projMaxSmooth = false;
  float projMax = 800, projMaxSmooth1 = 45, projMaxSmooth2 = 135;
  engine::Vec3 projCameraPos, projObjPos;
  engine::Quat projObjRot = engine::Quat::identity();
  engine::Vec3 projObjScale{1, 1, 1};
  // Files the generation reads (the textures above are the engine's objects, not files).
  std::string inputTexturePath;
  std::string depthMapPath;
  float alphaThreshold = 0.5f;

  LxMeshFromImageAlpha();

  void ForceMeshGeneration() override {}
  void InvalidateMesh() override {}
  // The generated mesh (computed or from the cache); throws like GetJob and the process.
  std::shared_ptr<const MeshItem> Request() override;
  bool CheckForChange(const engine::Node* meshStack) override;
  // Throws MeshStackError without an input image path.
  Job GetJob(const engine::Node* meshStack = nullptr) override;
  ArgsData Args() const;

  // Throws ImageLoadError when the depth image cannot be loaded, MeshStackError for an empty crop.
  static std::shared_ptr<const MeshItem> Process(const ArgsData& d, const LxGCacheLib::ImageLoadOutPut& image,
                                                 ProcessMetrics& outMetrics);

  static inline RegisteredProcess<MeshItem, ArgsData, LxGCacheLib::ImageLoadOutPut>* process = nullptr;

 protected:
  void start() override;

 private:
  CheckForUpdate<std::string> InputT, DepthT;
  CheckForUpdate<float> QualityT, SizeT, AspectT, ThresholdT, DepthScaleT, DepthOffsetT, DepthSmoothT, CropWT, CropHT;
  CheckForUpdate<engine::Vec2> CropOffsetT;
  CheckForUpdate<bool> FlipT, UseDepthT;
};

}  // namespace LxGen
