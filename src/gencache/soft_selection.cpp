/*
 * Computes the brush weight that processors apply to each point, and detects edits of the settings
 * behind it.
 */
#include "gencache/soft_selection.h"

#include "toolkit/util.h"

namespace LxGen {

float SoftSelection::Weight(float distance) const {
  // Size 2 and distance 1 hand SoftSelect 0.5.
  const float w = Size > 0 ? LxHelpers::Util::SoftSelect(distance / Size, Falloff, SCurve, Decay, ExtraSoft) : 0.0f;
  return Invert ? 1.0f - w : w;
}

bool SoftSelectionUpdates::WasUpdated(const SoftSelection& s) {
  return SizeT.WasUpdated(s.Size) || FalloffT.WasUpdated(s.Falloff) || SCurveT.WasUpdated(s.SCurve) ||
         DecayT.WasUpdated(s.Decay) || ExtraSoftT.WasUpdated(s.ExtraSoft) || InvertT.WasUpdated(s.Invert);
}

}  // namespace LxGen
