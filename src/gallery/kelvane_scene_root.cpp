/*
 * Collects nodes by exact name from the subtree under this node and stores them in the two lists
 * when the scene is saved. One recursive search serves both lists; adjustments are gathered by
 * repeating it with a growing number suffix until no node matches.
 */
#include "gallery/kelvane_scene_root.h"

#include <string>

#include "platform/node.h"

std::vector<engine::Node*> KelvaneSceneRoot::getObjectsWithNameRecursive(const engine::Node* root,
                                                                         std::string_view name) {
  std::vector<engine::Node*> list;
  _getObjectsWithNameRec(root, name, list, 1000);
  return list;
}

// Tests the children of `go`, not `go` itself, and adds a match before going into its subtree, so
// results come in depth-first order. The depth count bounds the recursion.
void KelvaneSceneRoot::_getObjectsWithNameRec(const engine::Node* go, std::string_view name,
                                              std::vector<engine::Node*>& li, int depth) {
  if (!go) return;
  for (std::size_t i = 0; i < go->childCount(); ++i) {
    engine::Node* c = go->child(i);
    if (c->name() == name) li.push_back(c);
    if (depth > 0) _getObjectsWithNameRec(c, name, li, depth - 1);
  }
}

namespace {

SharedList<engine::NodeRef> toList(const std::vector<engine::Node*>& v) {
  SharedList<engine::NodeRef> l = SharedList<engine::NodeRef>::make();
  for (engine::Node* n : v) l.push_back(n);
  return l;
}

}  // namespace

void KelvaneSceneRoot::OnBeforeSceneSave(std::string_view) {
  const engine::Node* self = &node();
  Behind = toList(getObjectsWithNameRecursive(self, "Behind"));
  TransitionAdjustments = SharedList<TransitionAdjustment>::make();
  while (true) {
    // The first adjustment has no suffix, the second "2", and so on; the first gap ends the list.
    const std::string suffix =
        TransitionAdjustments.empty() ? std::string() : std::to_string(TransitionAdjustments.size() + 1);
    TransitionAdjustment ta;
    const auto g = getObjectsWithNameRecursive(self, "TransitionAdjustmentForGallery" + suffix);
    // With several matches the first in depth-first order counts.
    ta.forGallery = g.empty() ? nullptr : g.front();
    const auto c = getObjectsWithNameRecursive(self, "TransitionAdjustmentForCamera" + suffix);
    ta.forCamera = c.empty() ? nullptr : c.front();
    const auto nodes = getObjectsWithNameRecursive(self, "TransitionAdjustmentNode" + suffix);
    // Only the nodes decide whether an adjustment exists. Either reference may be null and the
    // entry is still kept.
    if (nodes.empty()) break;
    ta.nodes = toList(nodes);
    TransitionAdjustments.push_back(std::move(ta));
  }
}
