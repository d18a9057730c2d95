#pragma once
// Audio as state that advances with time: clips, mixers with exposed decibel levels and groups,
// sources on nodes, and the Audio service that moves every enabled source along at each frame's
// start. Nothing is heard; what would be heard is observable (playing, position, one-shots, levels).
//
// Playback timing. A source's position advances by the unscaled frame time (the audio clock does
// not follow the time scale) times its pitch, at the start of each frame. A clip that is not looping
// stops at its end and its position returns to 0; a looping one wraps, however long the frame. A
// delayed play starts within the frame at which its delay runs out and has already advanced by the
// rest of that frame. One-shots play alongside the main clip and end after their clip's length.
//
// Sources stop (one-shots and pending delayed plays included) when their component is disabled or
// their node leaves the active hierarchy, and play again on enable when playOnAwake is set. A
// source that is not active and enabled cannot start playing: the request is logged and dropped.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/behaviour.h"
#include "platform/world.h"

namespace engine {

class AudioClip {
 public:
  // Throws std::invalid_argument for a negative or non-finite length, fewer than one channel or a
  // frequency below 1 Hz.
  static std::shared_ptr<AudioClip> create(std::string name, float lengthSeconds, int channels = 2,
                                           int frequency = 44100);

  const std::string& name() const { return name_; }
  float length() const { return length_; }
  int channels() const { return channels_; }
  int frequency() const { return frequency_; }
  std::int64_t samples() const;

 private:
  AudioClip(std::string name, float length, int channels, int frequency)
      : name_(std::move(name)), length_(length), channels_(channels), frequency_(frequency) {}
  std::string name_;
  float length_;
  int channels_;
  int frequency_;
};

class AudioMixer;

// A group of a mixer; its path names it from the mixer's root group ("Master/Ambience").
class AudioMixerGroup {
 public:
  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }
  // The mixer the group belongs to; nullptr once that mixer is gone.
  std::shared_ptr<AudioMixer> audioMixer() const { return mixer_.lock(); }

 private:
  friend class AudioMixer;
  AudioMixerGroup(std::string name, std::string path, std::weak_ptr<AudioMixer> mixer)
      : name_(std::move(name)), path_(std::move(path)), mixer_(std::move(mixer)) {}
  std::string name_;
  std::string path_;
  std::weak_ptr<AudioMixer> mixer_;
};

// A mixer asset: exposed parameters (decibels) and a tree of groups under "Master".
class AudioMixer : public std::enable_shared_from_this<AudioMixer> {
 public:
  static std::shared_ptr<AudioMixer> create(std::string name);

  const std::string& name() const { return name_; }

  // Declares an exposed parameter with its snapshot value; declaring it again replaces that value.
  void exposeParameter(std::string_view name, float defaultDb);
  bool hasParameter(std::string_view name) const { return findParameter(name) != nullptr; }
  // Unknown names answer false and change nothing (out is left as it was).
  bool setFloat(std::string_view name, float db);
  bool getFloat(std::string_view name, float& out) const;
  // Back to the snapshot value.
  bool clearFloat(std::string_view name);

  // Adds a group under `parent` (nullptr: under the root group "Master").
  std::shared_ptr<AudioMixerGroup> addGroup(std::string_view name, const AudioMixerGroup* parent = nullptr);
  const std::shared_ptr<AudioMixerGroup>& masterGroup() const { return groups_.front(); }
  const std::vector<std::shared_ptr<AudioMixerGroup>>& groups() const { return groups_; }
  // Groups whose path contains `subPath`, in creation order (all of them for an empty subPath).
  std::vector<std::shared_ptr<AudioMixerGroup>> findMatchingGroups(std::string_view subPath) const;

 private:
  struct Parameter {
    std::string name;
    float value;
    float snapshot;
  };
  explicit AudioMixer(std::string name) : name_(std::move(name)) {}
  const Parameter* findParameter(std::string_view name) const;
  Parameter* findParameter(std::string_view name);

  std::string name_;
  std::vector<Parameter> parameters_;
  std::vector<std::shared_ptr<AudioMixerGroup>> groups_;
};

class Audio;

class AudioSource : public Behaviour {
 public:
  static constexpr int kMaxOneShots = 16;
  static constexpr float kMinPitch = -3.0f;
  static constexpr float kMaxPitch = 3.0f;

  struct OneShot {
    std::shared_ptr<AudioClip> clip;
    float volumeScale = 1.0f;
    float elapsed = 0.0f;  // clip seconds played
  };

  AudioSource() = default;
  // Copies the settings; the copy is not playing.
  AudioSource(const AudioSource& other);
  ~AudioSource() override;

  const std::shared_ptr<AudioClip>& clip() const { return clip_; }
  // Changing the clip stops the main playback (a position in another clip means nothing).
  void setClip(std::shared_ptr<AudioClip> clip);
  float volume() const { return volume_; }
  void setVolume(float v) { volume_ = clamp01(v); }
  // Negative pitch plays backwards; clamped to kMinPitch..kMaxPitch.
  float pitch() const { return pitch_; }
  void setPitch(float p) { pitch_ = clampf(p, kMinPitch, kMaxPitch); }
  bool loop() const { return loop_; }
  void setLoop(bool l) { loop_ = l; }
  bool playOnAwake() const { return playOnAwake_; }
  void setPlayOnAwake(bool p) { playOnAwake_ = p; }
  bool mute() const { return mute_; }
  void setMute(bool m) { mute_ = m; }
  float spatialBlend() const { return spatialBlend_; }
  void setSpatialBlend(float b) { spatialBlend_ = clamp01(b); }
  const std::shared_ptr<AudioMixerGroup>& outputAudioMixerGroup() const { return group_; }
  void setOutputAudioMixerGroup(std::shared_ptr<AudioMixerGroup> g) { group_ = std::move(g); }
  // Volume as heard before the mixer: 0 while muted.
  float effectiveVolume() const { return mute_ ? 0.0f : volume_; }

  // Starts the clip from its beginning (from its end with negative pitch), also when it was already
  // playing or paused; cancels a pending delayed play.
  void play();
  // Starts the clip after `delaySeconds` (at once for zero, negative or non-finite delays).
  void play(float delaySeconds) { playDelayed(delaySeconds); }
  void playDelayed(float delaySeconds);
  // Stops the clip, its one-shots and a pending delayed play; the position returns to 0.
  void stop();
  // Freezes the clip, its one-shots and a pending delay; unPause resumes them.
  void pause();
  void unPause();
  // Plays `clip` once alongside the main clip, at volume × volumeScale. When kMaxOneShots are
  // playing, the one nearest its end gives way.
  void playOneShot(std::shared_ptr<AudioClip> clip, float volumeScale = 1.0f);

  // The main clip is playing (not while paused or waiting for a delayed start).
  bool isPlaying() const { return playing_ && !paused_; }
  bool isPaused() const { return paused_; }
  bool isScheduled() const { return scheduled_; }
  float scheduledDelay() const { return scheduled_ ? delayLeft_ : 0.0f; }
  // Playback position of the main clip in seconds.
  float time() const { return time_; }
  // Moves the position within the clip (clamped to 0..length); ignored without a clip or for NaN.
  void setTime(float seconds);

  int activeOneShotCount() const { return oneShotCount_; }
  // One-shot i of those playing; an empty record when i is out of range.
  OneShot oneShot(int i) const;
  // Totals since creation, for observers: main plays started and one-shots started.
  std::int64_t playsStarted() const { return playsStarted_; }
  std::int64_t oneShotsStarted() const { return oneShotsStarted_; }

 protected:
  void onEnable() override;
  void onDisable() override;

 private:
  friend class Audio;
  bool canPlay(const char* what) const;
  void startMain();
  // Advances by `dt` seconds of real time (called by Audio).
  void advance(float dt);
  void advanceMain(float dt);

  std::shared_ptr<AudioClip> clip_;
  float volume_ = 1.0f;
  float pitch_ = 1.0f;
  bool loop_ = false;
  bool playOnAwake_ = true;
  bool mute_ = false;
  float spatialBlend_ = 0.0f;
  std::shared_ptr<AudioMixerGroup> group_;

  bool playing_ = false;
  bool paused_ = false;
  bool scheduled_ = false;
  float delayLeft_ = 0.0f;
  float time_ = 0.0f;
  std::array<OneShot, kMaxOneShots> oneShots_{};
  int oneShotCount_ = 0;
  std::int64_t playsStarted_ = 0;
  std::int64_t oneShotsStarted_ = 0;

  Audio* audio_ = nullptr;  // set while registered
  std::size_t audioIndex_ = 0;
};

// Advances every enabled source at the start of each frame.
class Audio : public Service {
 public:
  explicit Audio(World&);
  ~Audio() override;
  void beginFrame(World& world) override;

  // Sources currently enabled, in no particular order.
  std::size_t sourceCount() const { return sources_.size(); }
  AudioSource* source(std::size_t i) const { return i < sources_.size() ? sources_[i] : nullptr; }

 private:
  friend class AudioSource;
  void add(AudioSource& s);
  void remove(AudioSource& s);
  std::vector<AudioSource*> sources_;
};

}  // namespace engine
