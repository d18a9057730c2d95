/*
 * Lays out a flat grid of points, maps each onto a sphere section and hands points and UVs to
 * LxMesh::CreateMeshGrid for triangles and normals.
 */
#include "toolkit/dome_mesh.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "toolkit/lx_mesh.h"
#include "toolkit/util.h"

namespace LxHelpers {

using engine::Vec2;
using engine::Vec3;

std::shared_ptr<engine::Mesh> DomeMesh(const DomeShape& d) {
  // CreateGridPoints divides by the count minus one, so 2 is the smallest usable size.
  const int qw = std::max(d.QualityW, 2), qh = std::max(d.QualityH, 2);
  std::vector<Vec3> pts = LxMesh::CreateGridPoints(qw, qh, true);
  std::vector<Vec2> uvs(pts.size());
  const Vec2 span(d.WidthInDegrees * 3.1415927f / 180.0f, d.HeightInDegrees * 3.1415927f / 180.0f);
  const Vec2 offset(-1.5707964f, d.ShiftHorizon * 3.1415927f / 180.0f);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    float x = pts[i].x, y = pts[i].y;
    // Taken before WarpY changes y, so the warp moves the geometry but not its UVs.
    uvs[i] = Vec2(x, y - d.ShiftHorizonUV / d.HeightInDegrees);
    if (d.WarpY != 0.0f) y = Util::CurveAmount(y, d.WarpY);
    const float ax = (x - 0.5f) * span.x + offset.x;
    const float ay = (y - 0.5f) * span.y + offset.y;
    Vec3 p = Vec3(std::cos(ay) * std::cos(ax), std::sin(ay), -(std::cos(ay) * std::sin(ax))) * d.Distance;
    if (d.Ground) {
      const float yy = p.y - 1.0f;
      const float t = Util::Smootherstep(-d.GroundFade, 0.0f, yy);
      // Where t is 0, the default distances give k = 470.6: the lowest point (0, -800, 0) is
      // stretched, pulled back to the sphere and divided by k again, ending at y = 1 - 1.7 = -0.7.
      const float k = 1.0f + (d.Distance / d.GroundDistance - 1.0f) * (1.0f - t);
      p.y = yy * k;
      p = p.normalized() * d.Distance;
      p.y = p.y / k + 1.0f;
    }
    pts[i] = p;
  }
  return LxMesh::CreateMeshGrid(qw - 1, qh - 1, pts, uvs, false, false, false, false, false, false, -1, -1, {}, false);
}

}  // namespace LxHelpers
