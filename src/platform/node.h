#pragma once
// Scene nodes and the components attached to them.
//
// A node has a name, a parent, ordered children, its own active flag and the derived
// active-in-hierarchy flag, a local pose (position, rotation, scale), a tag, a layer and components.
// Nodes and components are owned by the world; pointers to them stay valid until they are destroyed
// (destruction is deferred to the end of the frame, see World::destroy).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/math.h"

namespace engine {

class World;
class Node;
struct Scene;

// Something that owes nodes their local position (Node::owePosition): it sets it, through
// setLocalPosition, when the node is settled; it is told when a node it owes is destroyed.
class PositionOwner {
 public:
  virtual void settlePosition(Node& node, std::uint32_t token) = 0;
  virtual void forgetPosition(std::uint32_t token) = 0;

 protected:
  ~PositionOwner() = default;
};

class Component {
 public:
  virtual ~Component() = default;
  Node& node() const { return *node_; }
  World& world() const;
  // Convenience accessors that read and write the node.
  const std::string& name() const;
  template <class T>
  T* getComponent() const;
  std::uint64_t instanceId() const { return id_; }

 protected:
  Component() = default;
  // Copies settings only; the copy belongs to no node until attached.
  Component(const Component&) : node_(nullptr), id_(0) {}
  Component& operator=(const Component&) { return *this; }
  // For components that are not behaviours (those have their phases): called with true when the
  // component is on a node that becomes active in the hierarchy (or is added to one), with false
  // when that node stops being active or the component is destroyed. Calls may repeat a state.
  virtual void onNodeActiveChanged(bool /*active*/) {}

 private:
  friend class Node;
  friend class World;
  Node* node_ = nullptr;
  std::uint64_t id_ = 0;
  bool destroyed_ = false;
  // This component as a behaviour, or nullptr; found once when it is attached, so the world's walks
  // need no cast per component.
  class Behaviour* behaviour_ = nullptr;
  // Clones this component onto another node (set by addComponent when the type is copyable).
  Component* (*cloner_)(const Component&, Node&) = nullptr;
};

class Node {
 public:
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  ~Node();

  World& world() const { return *world_; }
  Scene* scene() const { return scene_; }
  std::uint64_t instanceId() const { return id_; }

  const std::string& name() const { return name_; }
  void setName(std::string_view n) { name_ = n; }
  const std::string& tag() const { return tag_; }
  void setTag(std::string_view t) { tag_ = t; }
  bool compareTag(std::string_view t) const { return tag_ == t; }
  int layer() const { return layer_; }
  void setLayer(int l) { layer_ = l; }

  // Hierarchy.
  Node* parent() const { return parent_; }
  std::size_t childCount() const { return children_.size(); }
  Node* child(std::size_t i) const { return i < children_.size() ? children_[i].get() : nullptr; }
  std::size_t siblingIndex() const;
  // Reparents this node (nullptr: becomes a root of its scene). With worldPositionStays the world
  // pose is kept, otherwise the local pose is. Asked for during a tree walk (from a callback of
  // activation or teardown), the move waits for the walk's end (see World::walking).
  void setParent(Node* newParent, bool worldPositionStays = true);
  // Direct or indirect child by name; a path "a/b/c" walks down by names. nullptr when missing.
  Node* find(std::string_view path) const;
  // First node named `name` in this subtree (depth first, including this node).
  Node* findDeep(std::string_view name);
  bool isChildOf(const Node* other) const;
  Node* root();

  // Activity.
  bool activeSelf() const { return active_; }
  bool activeInHierarchy() const { return activeInHierarchy_; }
  void setActive(bool active);

  // Local pose.
  Vec3 localPosition() const {
    settlePosition();
    return localPosition_;
  }
  Quat localRotation() const { return localRotation_; }
  Vec3 localScale() const { return localScale_; }
  Vec3 localEulerAngles() const { return localRotation_.eulerAngles(); }
  void setLocalPosition(Vec3 p) {
    settlePosition();
    touched();
    localPosition_ = p;
    invalidateWorld();
  }
  void setLocalRotation(Quat q) {
    settlePosition();
    touched();
    localRotation_ = q.normalized();
    invalidateWorld();
  }
  void setLocalEulerAngles(Vec3 e) {
    settlePosition();
    touched();
    localRotation_ = Quat::euler(e);
    invalidateWorld();
  }
  void setLocalScale(Vec3 s) {
    settlePosition();
    touched();
    localScale_ = s;
    invalidateWorld();
  }

  // A local position left owing: `owner` sets it the first time anything reads or changes the pose
  // of this node or reads the world pose of a node below it, so that a position that changes every
  // frame but is rarely looked at costs nothing until then. Marks the world pose stale.
  void owePosition(PositionOwner* owner, std::uint32_t token);
  PositionOwner* positionOwner() const { return owedBy_; }
  // Has the owner set the position now, if it is owed.
  void settlePosition() const {
    if (owedBy_) settleOwed();
  }
  // Pose changes of watched nodes (their local pose set, their parent changed, or their
  // destruction) are counted, process-wide, so that code keeping what it derived from them can
  // tell, at the cost of one comparison, whether any of them changed since.
  void watchPose() { watched_ = true; }
  static std::uint64_t watchedPoseChanges() { return watchedPoseChanges_; }

  // World pose. The world matrix is cached: computed on first use and kept until a pose change of
  // this node or an ancestor, or a reparenting, marks it stale. Positions and rotations are
  // computed from the parents on demand.
  Mat4 localToWorldMatrix() const { return worldMatrix(); }
  // The cached world matrix itself (valid until the next pose change of this node or above).
  const Mat4& worldMatrix() const;
  // Advances each time the world matrix is recomputed, so that what is derived from it (a
  // renderer's world bounds) can tell when it is stale.
  std::uint64_t poseRevision() const {
    worldMatrix();
    return poseRevision_;
  }
  // Advances each time a component is attached to this node or removed from it.
  std::uint64_t componentsRevision() const { return componentsRevision_; }
  Mat4 worldToLocalMatrix() const { return localToWorldMatrix().inverse(); }
  Vec3 position() const;
  Quat rotation() const;
  Vec3 eulerAngles() const { return rotation().eulerAngles(); }
  Vec3 lossyScale() const;
  void setPosition(Vec3 p);
  void setRotation(Quat q);
  void setEulerAngles(Vec3 e) { setRotation(Quat::euler(e)); }
  Vec3 forward() const { return rotation() * Vec3::forward(); }
  Vec3 up() const { return rotation() * Vec3::up(); }
  Vec3 right() const { return rotation() * Vec3::right(); }
  Vec3 transformPoint(Vec3 p) const;
  Vec3 inverseTransformPoint(Vec3 p) const { return worldToLocalMatrix().multiplyPoint3x4(p); }
  Vec3 transformDirection(Vec3 d) const { return rotation() * d; }
  Vec3 inverseTransformDirection(Vec3 d) const { return Quat::inverse(rotation()) * d; }
  void translate(Vec3 d) {
    settlePosition();
    touched();
    localPosition_ += d;
    invalidateWorld();
  }
  void rotate(Vec3 eulerDeg) {
    settlePosition();
    touched();
    localRotation_ = (localRotation_ * Quat::euler(eulerDeg)).normalized();
    invalidateWorld();
  }
  void lookAt(Vec3 target, Vec3 up = Vec3::up()) { setRotation(Quat::lookRotation(target - position(), up)); }

  // Components.
  template <class T, class... Args>
  T* addComponent(Args&&... args);
  template <class T>
  T* getComponent() const;
  template <class T>
  void getComponents(std::vector<T*>& out) const;
  // Components of a kind on this node and below, depth first; inactive nodes only when asked.
  template <class T>
  T* getComponentInChildren(bool includeInactive = false) const;
  template <class T>
  std::vector<T*> getComponentsInChildren(bool includeInactive = false) const;
  template <class T>
  T* getComponentInParent() const;
  std::size_t componentCount() const { return components_.size(); }
  Component* componentAt(std::size_t i) const { return components_[i].get(); }

  // Visits this node and its descendants depth first, parents before children. It is a tree walk:
  // reparenting asked for by `fn` waits for its end; children `fn` adds are visited.
  void visit(const std::function<void(Node&)>& fn);

 private:
  friend class World;
  Node(World* world, Scene* scene, std::string_view name);
  void attachComponent(std::unique_ptr<Component> c, Component* (*cloner)(const Component&, Node&));
  void refreshActive(bool parentActive);
  void setSceneRecursive(Scene* s);
  void visitWalk(const std::function<void(Node&)>& fn);
  // A stale matrix implies stale matrices below it, so marking stops at the first stale node,
  // unless a position below it was computed since (position() flags the way up to it).
  void invalidateWorld() {
    if (!worldDirty_ || positionKnown_ || positionKnownBelow_) markWorldDirty();
  }
  void markWorldDirty();
  void settleOwed() const;
  // This node and its ancestors settled, before a walk reads their local positions.
  void settleChain() const {
    for (const Node* a = this; a; a = a->parent_) a->settlePosition();
  }
  void touched() {
    if (watched_) ++watchedPoseChanges_;
  }

  World* world_;
  Scene* scene_;
  std::uint64_t id_ = 0;
  std::string name_;
  std::string tag_ = "Untagged";
  int layer_ = 0;
  bool active_ = true;
  bool activeInHierarchy_ = false;
  bool destroyed_ = false;
  Node* parent_ = nullptr;
  std::vector<std::unique_ptr<Node>> children_;
  std::vector<std::unique_ptr<Component>> components_;
  Vec3 localPosition_;
  Quat localRotation_;
  Vec3 localScale_ = Vec3::one();
  mutable Mat4 worldMatrix_;
  mutable bool worldDirty_ = true;
  // The world position, cached like the matrix (computed by its own walk, so that its bits do not
  // depend on the matrix); an ancestor knows when a position below it is cached.
  mutable Vec3 worldPosition_;
  mutable bool positionKnown_ = false;
  mutable bool positionKnownBelow_ = false;
  mutable std::uint64_t poseRevision_ = 0;
  std::uint64_t componentsRevision_ = 0;
  mutable PositionOwner* owedBy_ = nullptr;
  mutable std::uint32_t owedToken_ = 0;
  bool watched_ = false;
  static inline std::uint64_t watchedPoseChanges_ = 0;
};

template <class T>
T* Component::getComponent() const {
  return node_->getComponent<T>();
}

template <class T, class... Args>
T* Node::addComponent(Args&&... args) {
  static_assert(std::is_base_of_v<Component, T>, "addComponent needs a Component type");
  auto c = std::make_unique<T>(std::forward<Args>(args)...);
  T* raw = c.get();
  Component* (*cloner)(const Component&, Node&) = nullptr;
  if constexpr (std::is_copy_constructible_v<T>) {
    cloner = [](const Component& src, Node& dst) -> Component* {
      return dst.addComponent<T>(static_cast<const T&>(src));
    };
  }
  attachComponent(std::move(c), cloner);
  return raw;
}

template <class T>
T* Node::getComponent() const {
  for (const auto& c : components_)
    if (!c->destroyed_)
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
  return nullptr;
}

template <class T>
void Node::getComponents(std::vector<T*>& out) const {
  for (const auto& c : components_)
    if (!c->destroyed_)
      if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
}

template <class T>
T* Node::getComponentInChildren(bool includeInactive) const {
  if (!includeInactive && !activeInHierarchy_) return nullptr;
  if (T* t = getComponent<T>()) return t;
  for (const auto& ch : children_)
    if (T* t = ch->getComponentInChildren<T>(includeInactive)) return t;
  return nullptr;
}

template <class T>
std::vector<T*> Node::getComponentsInChildren(bool includeInactive) const {
  std::vector<T*> out;
  std::vector<const Node*> stack{this};
  // Depth first, parents before children, children in order.
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (!includeInactive && !n->activeInHierarchy_) continue;
    n->getComponents<T>(out);
    for (auto it = n->children_.rbegin(); it != n->children_.rend(); ++it) stack.push_back(it->get());
  }
  return out;
}

template <class T>
T* Node::getComponentInParent() const {
  for (const Node* n = this; n; n = n->parent_)
    if (T* t = n->getComponent<T>()) return t;
  return nullptr;
}

}  // namespace engine
