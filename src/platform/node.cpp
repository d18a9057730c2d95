/*
 * Keeps a tree of nodes, each owned by its parent's child list or by its scene's root list, and
 * derives world poses from local ones. World matrices and positions are computed on demand and
 * cached until markWorldDirty clears them; world rotation and scale are rebuilt from the parent
 * chain on each call. A position may also be owed by a PositionOwner, so setters and readers
 * settle that debt before they use localPosition_. Reparenting during a walk is queued with the
 * world.
 */
#include "platform/node.h"

#include <algorithm>

#include "platform/behaviour.h"
#include "platform/log.h"
#include "platform/world.h"

namespace engine {

World& Component::world() const { return node_->world(); }
const std::string& Component::name() const { return node_->name(); }

Node::Node(World* world, Scene* scene, std::string_view name) : world_(world), scene_(scene), name_(name) {}

Node::~Node() {
  // The owner is told to drop its token, since settling it later would write to a dead node.
  touched();
  if (owedBy_) owedBy_->forgetPosition(owedToken_);
}

void Node::owePosition(PositionOwner* owner, std::uint32_t token) {
  // A debt to another owner or token is settled before it is replaced; the same pair just stays
  // pending.
  if (owedBy_ != owner || owedToken_ != token) settlePosition();
  owedBy_ = owner;
  owedToken_ = token;
  invalidateWorld();
}

void Node::settleOwed() const {
  PositionOwner* owner = owedBy_;
  // Cleared before the call, so the debt is already gone if the owner sets the position through
  // this node.
  owedBy_ = nullptr;
  owner->settlePosition(const_cast<Node&>(*this), owedToken_);
}

std::size_t Node::siblingIndex() const {
  if (!parent_) {
    if (!scene_) return 0;
    for (std::size_t i = 0; i < scene_->roots.size(); ++i)
      if (scene_->roots[i].get() == this) return i;
    return 0;
  }
  for (std::size_t i = 0; i < parent_->children_.size(); ++i)
    if (parent_->children_[i].get() == this) return i;
  return 0;
}

bool Node::isChildOf(const Node* other) const {
  // The walk starts at the node itself, so a node counts as its own child; setParent relies on
  // this to refuse self-parenting.
  for (const Node* n = this; n; n = n->parent_)
    if (n == other) return true;
  return false;
}

Node* Node::root() {
  Node* n = this;
  while (n->parent_) n = n->parent_;
  return n;
}

// Follows child names split at '/', taking the first live match per level: "a/b" looks for "a"
// here, then "b" under it. An empty path gives null, and a trailing slash is ignored.
Node* Node::find(std::string_view path) const {
  const Node* cur = this;
  while (!path.empty() && cur) {
    std::size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    const Node* next = nullptr;
    for (const auto& c : cur->children_)
      if (!c->destroyed_ && c->name_ == part) {
        next = c.get();
        break;
      }
    cur = next;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return const_cast<Node*>(cur == this ? nullptr : cur);
}

Node* Node::findDeep(std::string_view n) {
  if (name_ == n && !destroyed_) return this;
  for (auto& c : children_)
    if (Node* f = c->findDeep(n)) return f;
  return nullptr;
}

void Node::visit(const std::function<void(Node&)>& fn) {
  // While the scope lives, setParent queues its moves, so the callback cannot reorder the child
  // lists being walked.
  World::WalkScope walk(*world_);
  visitWalk(fn);
}

void Node::visitWalk(const std::function<void(Node&)>& fn) {
  fn(*this);
  // Indexing, unlike iterators, survives a callback that appends children, and those are visited
  // too.
  for (std::size_t i = 0; i < children_.size(); ++i) children_[i]->visitWalk(fn);
}

void Node::setSceneRecursive(Scene* s) {
  scene_ = s;
  for (auto& c : children_) c->setSceneRecursive(s);
}

void Node::setParent(Node* newParent, bool worldPositionStays) {
  if (newParent == parent_) return;
  if (world_->walking()) {
    world_->deferMove(World::DeferredMove{id_, newParent ? newParent->id_ : 0, worldPositionStays, false});
    return;
  }
  if (newParent && newParent->isChildOf(this)) {
    Log::error("Node::setParent: cannot parent '" + name_ + "' under its own descendant '" + newParent->name_ + "'");
    return;
  }
  settlePosition();
  touched();
  // The world pose is read while the old parent is still linked; afterwards it could not be
  // recovered.
  Vec3 wp = position();
  Quat wr = rotation();
  Vec3 ws = lossyScale();

  std::unique_ptr<Node> self;
  auto take = [&](std::vector<std::unique_ptr<Node>>& list) {
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->get() == this) {
        self = std::move(*it);
        list.erase(it);
        return;
      }
  };
  if (parent_)
    take(parent_->children_);
  else if (scene_)
    take(scene_->roots);
  if (!self) return;

  // Must precede setPosition and setRotation below, which convert through parent_.
  parent_ = newParent;
  if (newParent) {
    if (newParent->scene_ != scene_) setSceneRecursive(newParent->scene_);
    newParent->children_.push_back(std::move(self));
  } else {
    Scene* s = scene_ ? scene_ : world_->activeScene();
    if (s != scene_) setSceneRecursive(s);
    if (s) s->roots.push_back(std::move(self));
  }
  if (worldPositionStays) {
    setPosition(wp);
    setRotation(wr);
    Vec3 ps = parent_ ? parent_->lossyScale() : Vec3::one();
    // A zero parent scale cannot be divided out, so the world scale is kept as is; otherwise world
    // 6 under parent 2 gives local 3.
    auto safe = [](float a, float b) { return b != 0.0f ? a / b : a; };
    localScale_ = {safe(ws.x, ps.x), safe(ws.y, ps.y), safe(ws.z, ps.z)};
  }
  invalidateWorld();
  world_->applyActive(*this, parent_ ? parent_->activeInHierarchy_ : true);
}

void Node::setActive(bool active) {
  if (active_ == active) return;
  active_ = active;
  world_->applyActive(*this, parent_ ? parent_->activeInHierarchy_ : true);
}

void Node::markWorldDirty() {
  worldDirty_ = true;
  positionKnown_ = false;
  positionKnownBelow_ = false;
  for (auto& c : children_) c->invalidateWorld();
}

const Mat4& Node::worldMatrix() const {
  if (worldDirty_) {
    settlePosition();
    const Mat4 local = Mat4::trs(localPosition_, localRotation_, localScale_);
    worldMatrix_ = parent_ ? parent_->worldMatrix() * local : local;
    worldDirty_ = false;
    // Counts recomputations, not edits: several moves between two reads advance it once.
    ++poseRevision_;
  }
  return worldMatrix_;
}

Vec3 Node::position() const {
  if (positionKnown_) return worldPosition_;
  settleChain();
  // Applying each ancestor's scale, rotation and translation to the point is the matrix product
  // without building the matrices.
  Vec3 p = localPosition_;
  for (const Node* a = parent_; a; a = a->parent_)
    p = a->localRotation_ * Vec3::scale(a->localScale_, p) + a->localPosition_;
  worldPosition_ = p;
  positionKnown_ = true;
  // Stops at the first ancestor already marked, which relies on those above it being marked too.
  for (const Node* a = parent_; a && !a->positionKnownBelow_; a = a->parent_) a->positionKnownBelow_ = true;
  return p;
}

Vec3 Node::transformPoint(Vec3 p) const {
  settleChain();
  for (const Node* a = this; a; a = a->parent_)
    p = a->localRotation_ * Vec3::scale(a->localScale_, p) + a->localPosition_;
  return p;
}

Quat Node::rotation() const {
  Quat q = localRotation_;
  for (const Node* p = parent_; p; p = p->parent_) q = p->localRotation_ * q;
  return q;
}

Vec3 Node::lossyScale() const {
  Vec3 s = localScale_;
  for (const Node* p = parent_; p; p = p->parent_) s = Vec3::scale(s, p->localScale_);
  return s;
}

void Node::setPosition(Vec3 p) {
  settlePosition();
  touched();
  // For an unrotated parent at x = 10 with scale 2, world x = 12 becomes local x = 1.
  localPosition_ = parent_ ? parent_->worldToLocalMatrix().multiplyPoint3x4(p) : p;
  invalidateWorld();
}

void Node::setRotation(Quat q) {
  settlePosition();
  touched();
  localRotation_ = (parent_ ? Quat::inverse(parent_->rotation()) * q : q).normalized();
  invalidateWorld();
}

void Node::attachComponent(std::unique_ptr<Component> c, Component* (*cloner)(const Component&, Node&)) {
  // The back pointer is set before registration, so the world receives a component that can
  // already reach its node.
  c->node_ = this;
  c->cloner_ = cloner;
  Component* raw = c.get();
  components_.push_back(std::move(c));
  ++componentsRevision_;
  world_->registerComponent(raw);
}

}  // namespace engine
