/*
 * Decides whether a slot may be entered: null is refused, unmarked slots pass.
 */
#include "gallery/gallery_item.h"

bool GalleryItem::CanEnterItem(const engine::Node* o) {
  if (!o) return false;
  const GalleryItem* marker = o->getComponent<GalleryItem>();
  return !marker || marker->CanEnter;
}
