#pragma once
// The hook for an external depth source: LxKinectDepth holds its settings and the latest depth image
// in a texture shared by all instances (nothing here writes it); LxAccessKinectDepth shows that
// texture as the main texture of its renderer's shared material.

#include <memory>

#include "platform/behaviour.h"

namespace engine {
class Texture;
}

class LxKinectDepth : public engine::Behaviour {
 public:
  enum Filter { none = 0, filter6db = 1, filter12db = 2, filter18db = 3, filter24db = 4 };

  LxKinectDepth() = default;
  LxKinectDepth(const LxKinectDepth&) = default;

  float gain = 1.0f;
  float max = 10.0f;
  float frontCut = 1.0f;
  float filterAmount = 1.0f;
  Filter filter = none;
  int width = 0;
  int height = 0;
  static inline std::shared_ptr<engine::Texture> texture;
};

class LxAccessKinectDepth : public engine::Behaviour {
 public:
  LxAccessKinectDepth() = default;
  LxAccessKinectDepth(const LxAccessKinectDepth&) = default;

 protected:
  void update() override;
};
