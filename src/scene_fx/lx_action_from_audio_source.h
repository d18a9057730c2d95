#pragma once
// A hard 0/1 gate on the playback of the node's audio source: 1 while it plays and its position lies
// after ActionStartTime and (unless ActionEndTime is -1) before ActionEndTime. The actions that read
// it supply the fades.

#include "platform/behaviour.h"
#include "scene_fx/lx_action.h"

class LxActionFromAudioSource : public engine::Behaviour, public LxActionFloatValue {
 public:
  LxActionFromAudioSource() = default;
  LxActionFromAudioSource(const LxActionFromAudioSource& o)
      : engine::Behaviour(o), ActionStartTime(o.ActionStartTime), ActionEndTime(o.ActionEndTime) {}

  float ActionStartTime = 0.0f;
  float ActionEndTime = -1.0f;  // -1: no end
  float _curValue = 0.0f;

  float GetActionValue() override { return _curValue; }

 protected:
  void update() override;
};
