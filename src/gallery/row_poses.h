#pragma once
// What the gallery keeps about its row of slots so that a frame costs what is seen, not the length
// of the row.
//
// The row update gives every slot root a new local position each frame the row moves. Where that
// position is a function of the row offset alone (the row's parent and its ancestors are plain
// translations and the slot's world height and depth are a fixed point of writing them back), a
// slot's root is left owing its position (Node::owePosition) instead: the value is computed, with
// the same operations the row update uses, only when something reads the slot's pose. The hover
// search skips slots whose painting cannot be near the view centre, from each painting's offset to
// its place along the row, measured when the painting was last looked at.
//
// Everything kept is checked, at one comparison a frame, against the watched-pose counter of the
// slot roots, the paintings and the row's ancestors; any change made elsewhere makes the gallery
// settle every slot and take the plain per-slot path for a frame.

#include <cstdint>
#include <vector>

#include "platform/math.h"
#include "platform/node.h"

class RowPoses final : public engine::PositionOwner {
 public:
  struct Slot {
    engine::Node* root = nullptr;
    engine::Node* painting = nullptr;
    // id × 0.6 + widthSumOffset: the slot's distance from the row's first slot.
    float offset = 0.0f;
    // World height and depth written back with every row position (a fixed point).
    float y = 0.0f;
    float z = 0.0f;
    // The painting's world position minus the slot's row position (x only), when measured.
    engine::Vec3 d;
    bool owable = false;
    bool owed = false;
    bool measured = false;
  };

  RowPoses() = default;
  // A copy of the gallery starts without any of this.
  RowPoses(const RowPoses&) : engine::PositionOwner() {}
  RowPoses& operator=(const RowPoses&) = delete;
  ~RowPoses();

  std::vector<Slot> slots;
  // Per slot, side by side for the hover pre-test: the offsets, and 1 where the slot is always
  // tested (not owable or not measured); padded to whole blocks of kBlock.
  static constexpr std::size_t kBlock = 64;
  std::vector<float> offsets;
  std::vector<std::uint8_t> always;
  float maxOffset = 0.0f;
  // The hover pre-test's answer: the first nearCount entries are the slots that may be near the
  // view centre, in row order.
  std::vector<std::uint32_t> near;
  std::size_t nearCount = 0;
  // Slots settled since the row last left them owing.
  std::vector<std::uint32_t> settled;
  // Slots the row moves itself every frame (no fixed point), and that the hover always tests.
  std::vector<std::uint32_t> eager;
  // The parent of every slot root, and whether it and its ancestors are plain translations.
  engine::Node* parent = nullptr;
  bool plain = false;
  // The row offset and parent inverse of the last row update; valid once `placed`.
  float scroll = 0.0f;
  engine::Mat4 inverse;
  bool placed = false;
  // Box around the measured offsets d of owable slots.
  engine::Vec3 boxMin, boxMax;
  bool boxValid = false;
  // Whether the fast paths may be used; false until the gallery has built the slots.
  bool built = false;
  std::uint64_t expectedChanges = 0;

  // True when nothing watched changed elsewhere since the slots were built.
  bool current() const { return built && engine::Node::watchedPoseChanges() == expectedChanges; }
  // Settles every owed slot and forgets everything derived.
  void drop();
  // Writes a local position, not counting it as a change made elsewhere.
  void write(engine::Node* n, engine::Vec3 local);
  void writeWorld(engine::Node* n, engine::Vec3 world);
  // Leaves slot i owing its position.
  void owe(std::uint32_t i);
  // Checks whether slot i's height and depth are a fixed point at the position just written
  // (world position p, local position `local`), and marks it owable if so.
  void verify(std::uint32_t i, engine::Vec3 p, engine::Vec3 local);
  void measure(std::uint32_t i, engine::Vec3 paintingPos);
  // Whether slot i's painting may be within the hover cone; `cone` from coneFor().
  struct Cone {
    bool usable = false;
    engine::Vec3 ro, dir;
    float c0 = 0.0f, s0 = 0.0f;
    engine::Vec3 centre;
    float reach = 0.0f;
    float uy = 0.0f, uz = 0.0f;
  };
  Cone coneFor(engine::Vec3 ro, engine::Vec3 rd) const;
  // Fills `near`. Worth it only for rows longer than kShortRow.
  static constexpr std::size_t kShortRow = 8;
  void findNear(const Cone& c);
  // Sizes everything for `count` slots (the only place that allocates).
  void resize(std::size_t count);

  void settlePosition(engine::Node& node, std::uint32_t token) override;
  void forgetPosition(std::uint32_t token) override;
};
