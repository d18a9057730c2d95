/*
 * Tracks what would be heard as positions in seconds; no sample data is read or mixed here. An
 * AudioSource registers with its world's Audio service when enabled and leaves it when disabled or
 * destroyed, and it refuses to start anything while unregistered. Audio::beginFrame() passes the
 * frame time to each registered source, which counts down a delayed start, moves the main clip and
 * ages the one-shots. AudioMixer stands apart, with a tree of named groups and a set of parameters
 * that can be overridden and restored.
 */
#include "platform/audio.h"

#include <cmath>
#include <stdexcept>

#include "platform/log.h"

namespace engine {

std::shared_ptr<AudioClip> AudioClip::create(std::string name, float lengthSeconds, int channels, int frequency) {
  // The finite test also catches NaN, which would pass the comparison with 0.
  if (!std::isfinite(lengthSeconds) || lengthSeconds < 0.0f)
    throw std::invalid_argument("AudioClip '" + name + "': length must be a finite number of seconds, at least 0");
  if (channels < 1) throw std::invalid_argument("AudioClip '" + name + "': needs at least one channel");
  if (frequency < 1) throw std::invalid_argument("AudioClip '" + name + "': frequency must be at least 1 Hz");
  return std::shared_ptr<AudioClip>(new AudioClip(std::move(name), lengthSeconds, channels, frequency));
}

// Counts samples per channel. The product is taken in double because float cannot hold every
// integer above 16,777,216, and 600 s at 44,100 Hz already gives 26,460,000.
std::int64_t AudioClip::samples() const {
  return static_cast<std::int64_t>(std::llround(static_cast<double>(length_) * frequency_));
}

std::shared_ptr<AudioMixer> AudioMixer::create(std::string name) {
  std::shared_ptr<AudioMixer> m(new AudioMixer(std::move(name)));
  // The group refers back to its mixer, so the shared pointer has to exist first. addGroup()
  // relies on this first entry as the default parent.
  m->groups_.push_back(std::shared_ptr<AudioMixerGroup>(new AudioMixerGroup("Master", "Master", m)));
  return m;
}

const AudioMixer::Parameter* AudioMixer::findParameter(std::string_view name) const {
  for (const auto& p : parameters_)
    if (p.name == name) return &p;
  return nullptr;
}

AudioMixer::Parameter* AudioMixer::findParameter(std::string_view name) {
  return const_cast<Parameter*>(static_cast<const AudioMixer&>(*this).findParameter(name));
}

void AudioMixer::exposeParameter(std::string_view name, float defaultDb) {
  if (Parameter* p = findParameter(name)) {
    // Exposing a known name again replaces its default and discards any override.
    p->value = p->snapshot = defaultDb;
    return;
  }
  parameters_.push_back(Parameter{std::string(name), defaultDb, defaultDb});
}

bool AudioMixer::setFloat(std::string_view name, float db) {
  Parameter* p = findParameter(name);
  if (!p) return false;
  p->value = db;
  return true;
}

bool AudioMixer::getFloat(std::string_view name, float& out) const {
  const Parameter* p = findParameter(name);
  if (!p) return false;
  out = p->value;
  return true;
}

// Undoes setFloat(), which leaves the snapshot alone: exposed at -10 and set to -20, the parameter
// returns to -10.
bool AudioMixer::clearFloat(std::string_view name) {
  Parameter* p = findParameter(name);
  if (!p) return false;
  p->value = p->snapshot;
  return true;
}

std::shared_ptr<AudioMixerGroup> AudioMixer::addGroup(std::string_view name, const AudioMixerGroup* parent) {
  const AudioMixerGroup* under = parent ? parent : groups_.front().get();
  // The back reference is weak, so a parent whose mixer has gone yields null and is refused as
  // well.
  if (under->mixer_.lock().get() != this)
    throw std::invalid_argument("AudioMixer '" + name_ + "': parent group '" + under->path() +
                                "' belongs to another mixer");
  std::string path = under->path() + "/" + std::string(name);
  groups_.push_back(
      std::shared_ptr<AudioMixerGroup>(new AudioMixerGroup(std::string(name), std::move(path), weak_from_this())));
  return groups_.back();
}

// Plain substring search over the full path: "Music" finds "Master/Music" and also everything
// below it.
std::vector<std::shared_ptr<AudioMixerGroup>> AudioMixer::findMatchingGroups(std::string_view subPath) const {
  std::vector<std::shared_ptr<AudioMixerGroup>> out;
  for (const auto& g : groups_)
    if (g->path().find(subPath) != std::string::npos) out.push_back(g);
  return out;
}

// Copies the settings but not the registration, playback position or one-shots; the copy registers
// when it is enabled itself.
AudioSource::AudioSource(const AudioSource& o)
    : Behaviour(o),
      clip_(o.clip_),
      volume_(o.volume_),
      pitch_(o.pitch_),
      loop_(o.loop_),
      playOnAwake_(o.playOnAwake_),
      mute_(o.mute_),
      spatialBlend_(o.spatialBlend_),
      group_(o.group_) {}

AudioSource::~AudioSource() {
  if (audio_) audio_->remove(*this);
}

void AudioSource::onEnable() {
  // Registration comes first, since play() is refused while audio_ is null.
  world().service<Audio>().add(*this);
  if (playOnAwake_ && clip_) play();
}

void AudioSource::onDisable() {
  stop();
  // stop() does not touch the pause flag, so it is cleared separately.
  paused_ = false;
  if (audio_) audio_->remove(*this);
}

void AudioSource::setClip(std::shared_ptr<AudioClip> clip) {
  // Setting the same clip again lets it play on. A different one ends the main playback and a
  // pending start, but not the one-shots.
  if (clip == clip_) return;
  clip_ = std::move(clip);
  playing_ = false;
  paused_ = false;
  scheduled_ = false;
  time_ = 0.0f;
}

bool AudioSource::canPlay(const char* what) const {
  if (!audio_) {
    Log::warning(std::string("AudioSource: ") + what + " ignored, the source on '" + name() +
                 "' is not active and enabled");
    return false;
  }
  return true;
}

void AudioSource::startMain() {
  playing_ = true;
  paused_ = false;
  scheduled_ = false;
  delayLeft_ = 0.0f;
  // Backward playback begins at the end: a 2 s clip with pitch -1 starts at 2. The caller must
  // have checked clip_.
  time_ = pitch_ < 0.0f ? clip_->length() : 0.0f;
  ++playsStarted_;
}

void AudioSource::play() {
  if (!canPlay("play")) return;
  if (!clip_) {
    Log::warning("AudioSource: play without a clip on '" + name() + "'");
    return;
  }
  startMain();
}

void AudioSource::playDelayed(float delaySeconds) {
  // Written as a negation so that NaN, like zero, negative and infinite delays, plays at once.
  if (!(delaySeconds > 0.0f) || !std::isfinite(delaySeconds)) {
    play();
    return;
  }
  if (!canPlay("delayed play")) return;
  if (!clip_) {
    Log::warning("AudioSource: delayed play without a clip on '" + name() + "'");
    return;
  }
  playing_ = false;
  paused_ = false;
  time_ = 0.0f;
  scheduled_ = true;
  delayLeft_ = delaySeconds;
}

void AudioSource::stop() {
  playing_ = false;
  scheduled_ = false;
  delayLeft_ = 0.0f;
  time_ = 0.0f;
  // Resetting the slots also lets go of their clips.
  for (int i = 0; i < oneShotCount_; ++i) oneShots_[i] = OneShot{};
  oneShotCount_ = 0;
}

void AudioSource::pause() {
  // An idle source is not marked, because playOneShot() does not clear the flag and its clip would
  // stand still.
  if (playing_ || scheduled_ || oneShotCount_ > 0) paused_ = true;
}

void AudioSource::unPause() { paused_ = false; }

void AudioSource::playOneShot(std::shared_ptr<AudioClip> clip, float volumeScale) {
  if (!canPlay("playOneShot")) return;
  if (!clip) {
    Log::warning("AudioSource: playOneShot without a clip on '" + name() + "'");
    return;
  }
  int slot = oneShotCount_;
  if (slot == kMaxOneShots) {
    // Voice stealing: the one-shot with the least left to play gives way.
    slot = 0;
    // With 0.5, 0.2 and 0.9 s left, the second gives way; on a tie the lower slot does.
    float leastLeft = oneShots_[0].clip->length() - oneShots_[0].elapsed;
    for (int i = 1; i < kMaxOneShots; ++i) {
      const float left = oneShots_[i].clip->length() - oneShots_[i].elapsed;
      if (left < leastLeft) {
        leastLeft = left;
        slot = i;
      }
    }
  } else {
    ++oneShotCount_;
  }
  oneShots_[slot] = OneShot{std::move(clip), volumeScale, 0.0f};
  ++oneShotsStarted_;
}

AudioSource::OneShot AudioSource::oneShot(int i) const {
  if (i < 0 || i >= oneShotCount_) return OneShot{};
  return oneShots_[i];
}

void AudioSource::setTime(float seconds) {
  if (!clip_ || std::isnan(seconds)) return;
  time_ = clampf(seconds, 0.0f, clip_->length());
}

void AudioSource::advance(float dt) {
  if (paused_) return;
  float mainDt = dt;
  if (scheduled_) {
    if (delayLeft_ > dt) {
      delayLeft_ -= dt;
      mainDt = 0.0f;
    } else {
      // The part of the frame after the delay ran out goes to the clip: 0.010 s left in a 0.016 s
      // frame starts it and moves it by 0.006 s, times the pitch.
      mainDt = dt - delayLeft_;
      if (clip_)
        startMain();
      else
        scheduled_ = false;
    }
  }
  if (playing_ && mainDt > 0.0f) advanceMain(mainDt);

  // One-shots run forward even at negative pitch, and stand still at pitch 0.
  const float played = dt * std::fabs(pitch_);
  for (int i = 0; i < oneShotCount_;) {
    OneShot& s = oneShots_[i];
    s.elapsed += played;
    if (s.elapsed >= s.clip->length()) {
      // The last one-shot fills the gap to keep the slots packed. The index stays put, so the
      // moved one is aged in this same frame.
      s = std::move(oneShots_[oneShotCount_ - 1]);
      oneShots_[--oneShotCount_] = OneShot{};
    } else {
      ++i;
    }
  }
}

void AudioSource::advanceMain(float dt) {
  const float length = clip_->length();
  const float t = time_ + dt * pitch_;
  // A clip without length has nothing to loop over.
  if (loop_ && length > 0.0f) {
    // fmod keeps the sign of t. In a 2 s clip, 2.2 wraps to 0.2, while backward playback reaching
    // -0.2 needs the added length to land on 1.8.
    float wrapped = std::fmod(t, length);
    if (wrapped < 0.0f) wrapped += length;
    time_ = wrapped;
    return;
  }
  // Only the end in the direction of play counts, so a backward start at the full length is not
  // taken for a finish.
  if ((pitch_ >= 0.0f && t >= length) || (pitch_ < 0.0f && t <= 0.0f)) {
    playing_ = false;
    time_ = 0.0f;
    return;
  }
  time_ = t;
}

Audio::Audio(World&) { sources_.reserve(128); }

Audio::~Audio() {
  // Sources that outlive the service then skip remove() in their destructor.
  for (AudioSource* s : sources_) s->audio_ = nullptr;
}

void Audio::beginFrame(World& world) {
  // Unscaled time keeps playback independent of the world's time scale.
  const float dt = world.time().unscaledDeltaTime;
  if (!(dt > 0.0f)) return;
  for (AudioSource* s : sources_) s->advance(dt);
}

void Audio::add(AudioSource& s) {
  if (s.audio_) return;
  s.audio_ = this;
  s.audioIndex_ = sources_.size();
  sources_.push_back(&s);
}

void Audio::remove(AudioSource& s) {
  if (s.audio_ != this) return;
  AudioSource* last = sources_.back();
  // The last source takes the freed place and its index is updated, which avoids a search but does
  // not keep the order. If s is itself the last, both assignments change nothing.
  sources_[s.audioIndex_] = last;
  last->audioIndex_ = s.audioIndex_;
  sources_.pop_back();
  s.audio_ = nullptr;
}

}  // namespace engine
