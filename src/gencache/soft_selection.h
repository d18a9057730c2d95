#pragma once
// The soft selection that the brush-like mesh processors (Deform, VertexColor) share: a weight that
// is full at the centre and falls off with distance over Size, shaped by three flags
// (LxHelpers::Util::SoftSelect), and reversed by Invert. Both the processors' settings and their
// job arguments hold one, so the fields, their order in a job's identity and their change
// detection are written once.

#include <tuple>

#include "gencache/change_detectors.h"

namespace LxGen {

struct SoftSelection {
  float Size = 1;
  float Falloff = 1;
  bool SCurve = true;      // SoftSelect's shapeS
  bool Decay = true;       // SoftSelect's softDec
  bool ExtraSoft = false;  // SoftSelect's extrasmooth
  bool Invert = false;

  auto Fields() const { return std::tie(Size, Falloff, SCurve, Decay, ExtraSoft, Invert); }
  // The weight of a point at `distance` from the centre: SoftSelect of distance / Size, or 0 for a
  // selection of Size 0 or less, which reaches no point; then 1 - weight when Invert.
  float Weight(float distance) const;
};

// One change detector a field of a SoftSelection, consulted in field order.
class SoftSelectionUpdates {
 public:
  // Whether a field changed since the last question; stops at the first change, so the fields after
  // it are compared on the next question.
  bool WasUpdated(const SoftSelection& s);

 private:
  CheckForUpdate<float> SizeT, FalloffT;
  CheckForUpdate<bool> SCurveT, DecayT, ExtraSoftT, InvertT;
};

}  // namespace LxGen
