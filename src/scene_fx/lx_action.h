#pragma once
// Action values: behaviours that pass a 0..1 value along the scene hierarchy. An LxAction reads a
// raw value (a fixed override, the floatValue of a chosen node, or its parent's), reshapes it
// (inversion, triangular windows, easing) and fades it through a softAction. Targets derive from it
// and apply the result (lx_action_targets.h).
//
// Every reader of an action in one frame sees the same value: the action advances at most once per
// engine time. Main thread only; no allocation per frame.

#include "input/soft_action.h"
#include "platform/behaviour.h"
#include "platform/node_ref.h"

// Anything that yields a 0..1 action value.
class LxActionFloatValue {
 public:
  virtual ~LxActionFloatValue() = default;
  virtual float GetActionValue() = 0;
};

class LxAction : public engine::Behaviour, public LxActionFloatValue {
 public:
  using floatValue = LxActionFloatValue;

  enum LinearSourceMapping { NoChange = 0, Inverse = 1, TriangularWindow = 2, InverseTriangularWindow = 3 };
  enum NonLinearSourceMapping { None = 0, Smoothstep = 1, Smootherstep = 2 };

  LxAction() = default;
  LxAction(const LxAction& o)
      : engine::Behaviour(o),
        Source(o.Source),
        SourceOverride(o.SourceOverride),
        SourceTranform(o.SourceTranform),
        SourceEasing(o.SourceEasing),
        InFade(o.InFade),
        OutFade(o.OutFade),
        InDelay(o.InDelay),
        OutDelay(o.OutDelay),
        Smoothness(o.Smoothness) {}

  // Settings
  engine::NodeRef Source;  // node whose floatValue supplies the input; empty: the parent's
  float SourceOverride = -0.001f;
  LinearSourceMapping SourceTranform = NoChange;
  NonLinearSourceMapping SourceEasing = None;
  float InFade = 0.0f;
  float OutFade = 0.0f;
  float InDelay = 0.0f;
  float OutDelay = 0.0f;
  float Smoothness = 0.0f;

  // State
  Luxmere::softAction _action;
  float _lastTime = 0.0f;

  float GetActionValue() override { return UpdateActionVal(); }
  float UpdateActionVal();

  // The reshaping of steps 2 and 3 (linear mapping, then easing), on its own.
  static float MapSource(float a, LinearSourceMapping linear, NonLinearSourceMapping easing);

  // The parent's value provider found at the last enable, or nullptr.
  floatValue* parentSource() const;

 protected:
  void onEnable() override;

 private:
  floatValue* provider() const;

  engine::NodeRef _parentSource;  // the parent node, when it had a provider at enable
  bool _evaluating = false;       // guards against a source chain that loops back
};
