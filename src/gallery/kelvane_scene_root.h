#pragma once
// The root of a painting scene, holding the lists the gallery would otherwise search for at start-up:
// the "Behind" nodes and the transition adjustments, computed when the scene is saved.

#include <string_view>
#include <vector>

#include "gallery/shared_list.h"
#include "gallery/transition_adjustment.h"
#include "platform/behaviour.h"

class ProcessBeforeSceneSaveCallback {
 public:
  class Callback {
   public:
    virtual ~Callback() = default;
    virtual void OnBeforeSceneSave(std::string_view sceneName) = 0;
  };
};

class KelvaneSceneRoot : public engine::Behaviour, public ProcessBeforeSceneSaveCallback::Callback {
 public:
  KelvaneSceneRoot() = default;
  KelvaneSceneRoot(const KelvaneSceneRoot&) = default;

  // Lists of their own from construction on, so that a slot handed them before the first save still
  // shares them.
  SharedList<engine::NodeRef> Behind = SharedList<engine::NodeRef>::make();
  SharedList<TransitionAdjustment> TransitionAdjustments = SharedList<TransitionAdjustment>::make();

  // Recomputes both lists from this node's subtree; the scene name is not used.
  void OnBeforeSceneSave(std::string_view sceneName) override;

  static std::vector<engine::Node*> getObjectsWithNameRecursive(const engine::Node* root, std::string_view name);
  static void _getObjectsWithNameRec(const engine::Node* go, std::string_view name, std::vector<engine::Node*>& li,
                                     int depth);
};
