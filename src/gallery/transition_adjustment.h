#pragma once
// One group of painting-scene nodes that the portal transition moves between two poses.

#include "gallery/shared_list.h"
#include "platform/node_ref.h"

struct TransitionAdjustment {
  SharedList<engine::NodeRef> nodes;  // the nodes moved
  engine::NodeRef forGallery;         // their local pose while the camera is in the gallery, or none
  engine::NodeRef forCamera;          // their local pose while the camera is inside the painting, or none
};
