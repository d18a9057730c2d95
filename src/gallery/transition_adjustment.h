#pragma once
// One group of painting-scene nodes that the portal transition moves between two poses.

#include "gallery/shared_list.h"

namespace engine {
class Node;
}

struct TransitionAdjustment {
  SharedList<engine::Node*> nodes;      // the nodes moved
  engine::Node* forGallery = nullptr;   // their local pose while the camera is in the gallery, or none
  engine::Node* forCamera = nullptr;    // their local pose while the camera is inside the painting, or none
};
