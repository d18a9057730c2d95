#pragma once
// Marker on a painting slot's node: whether the slot's painting may be entered. A slot without the
// marker can be entered.

#include "platform/behaviour.h"

class GalleryItem : public engine::Behaviour {
 public:
  GalleryItem() = default;
  GalleryItem(const GalleryItem&) = default;

  bool CanEnter = true;

  // True when `o` has no marker, else the marker's CanEnter (a missing node cannot be entered).
  static bool CanEnterItem(const engine::Node* o);
};
