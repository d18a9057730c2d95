/*
 * Recomputes the gate from the node's audio source at each update; both time bounds are exclusive,
 * and a missing source gives 0.
 */
#include "scene_fx/lx_action_from_audio_source.h"

#include "platform/audio.h"

void LxActionFromAudioSource::update() {
  _curValue = 0.0f;
  const engine::AudioSource* s = getComponent<engine::AudioSource>();
  if (!s || !s->isPlaying()) return;
  const float t = s->time();
  if (t > ActionStartTime && (ActionEndTime == -1.0f || t < ActionEndTime)) _curValue = 1.0f;
}
