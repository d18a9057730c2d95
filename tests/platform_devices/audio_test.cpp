/*
 * Checks clips, mixers and sources by arithmetic on playback time, not by listening to output. The
 * source tests share a fixture with one speaker node and a two-second clip: they start, pause or
 * schedule playback, advance it with world.step(), then read back position, remaining delay and
 * one-shot count. A source belongs to the world's Audio service only while it is active and
 * enabled, so disabling, deactivating or destroying it removes it from the count and ends its
 * playback. The mixer tests need no world, because parameters and groups live in the mixer itself.
 */
#include "platform/audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "platform/log.h"
#include "platform/world.h"
#include "support/process_state_guard.h"

namespace engine {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(AudioClip, CreateRefusesImpossibleClips) {
  struct Bad {
    float length;
    int channels;
    int frequency;
  };
  // NaN needs its own case because every ordered comparison with it is false, so a plain "length <
  // 0" test would let it through.
  for (const Bad& b : {Bad{-1.0f, 2, 44100}, Bad{kNaN, 2, 44100}, Bad{std::numeric_limits<float>::infinity(), 2, 44100},
                       Bad{1.0f, 0, 44100}, Bad{1.0f, 2, 0}}) {
    SCOPED_TRACE(b.length);
    EXPECT_THROW(AudioClip::create("bad", b.length, b.channels, b.frequency), std::invalid_argument);
  }
  const auto clip = AudioClip::create("hum", 1.5f, 1, 48000);
  EXPECT_EQ(clip->name(), "hum");
  // Samples are length times frequency: 1.5 s * 48000 = 72000.
  EXPECT_EQ(clip->samples(), 72000);
}

TEST(AudioMixer, ExposedFloatsAnswerFalseForUnknownNames) {
  const auto mixer = AudioMixer::create("Gallery");
  mixer->exposeParameter("Gallery", 0.0f);
  mixer->exposeParameter("Portal", -80.0f);

  EXPECT_TRUE(mixer->setFloat("Gallery", -1000.0f));
  float v = 123.0f;
  ASSERT_TRUE(mixer->getFloat("Gallery", v));
  EXPECT_EQ(v, -1000.0f);  // stored as written, however quiet

  // Put the marker value back so the failed lookup below can be seen to leave the output argument
  // untouched.
  v = 123.0f;
  EXPECT_FALSE(mixer->setFloat("gallery", 1.0f));  // names are exact
  EXPECT_FALSE(mixer->getFloat("Environment", v));
  EXPECT_EQ(v, 123.0f);
  EXPECT_FALSE(mixer->clearFloat("Environment"));
  ASSERT_TRUE(mixer->getFloat("Portal", v));
  EXPECT_EQ(v, -80.0f);

  // Clearing drops the value written by setFloat and falls back to the declared one, here 0
  // instead of -1000.
  EXPECT_TRUE(mixer->clearFloat("Gallery"));
  mixer->getFloat("Gallery", v);
  EXPECT_EQ(v, 0.0f);
  mixer->exposeParameter("Gallery", -6.0f);  // declaring again replaces the snapshot value
  mixer->getFloat("Gallery", v);
  EXPECT_EQ(v, -6.0f);
}

TEST(AudioMixer, GroupsByPath) {
  auto mixer = AudioMixer::create("Main");
  const auto ambience = mixer->addGroup("Ambience");
  // The second argument is the parent; without it a group hangs directly under the master group,
  // as the "Master/Sfx" case shows.
  const auto portal = mixer->addGroup("Portal", ambience.get());
  const auto sfx = mixer->addGroup("Sfx");
  EXPECT_EQ(portal->path(), "Master/Ambience/Portal");
  EXPECT_EQ(portal->audioMixer(), mixer);

  struct Case {
    const char* subPath;
    std::vector<const AudioMixerGroup*> expected;
  };
  // Matching works on the path, so "Ambience" also finds its child at Master/Ambience/Portal,
  // while "Portal" finds only the child. Results are compared index by index, so their order is
  // part of the expectation.
  const Case cases[] = {
      {"", {mixer->masterGroup().get(), ambience.get(), portal.get(), sfx.get()}},
      {"Ambience", {ambience.get(), portal.get()}},
      {"Portal", {portal.get()}},
      {"Master/Sfx", {sfx.get()}},
      {"Nowhere", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subPath);
    const auto found = mixer->findMatchingGroups(c.subPath);
    ASSERT_EQ(found.size(), c.expected.size());
    for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].get(), c.expected[i]);
  }

  const auto other = AudioMixer::create("Other");
  // A parent from a different mixer is refused before anything is added: the one remaining group
  // is the master.
  EXPECT_THROW(other->addGroup("Stray", ambience.get()), std::invalid_argument);
  EXPECT_EQ(other->groups().size(), 1u);

  // This drops the owning pointer. A group does not keep its mixer alive, so a group that outlives
  // it must cope with a null audioMixer().
  mixer.reset();
  EXPECT_EQ(portal->audioMixer(), nullptr);
}

class AudioSourceTest : public ::testing::Test {
 protected:
  AudioSourceTest() {
    node = world.createNode("speaker");
    source = node->addComponent<AudioSource>();
    // Adding the component and assigning the clip must not start playback, since later tests
    // expect playsStarted() to count only their own calls.
    source->setClip(clip);
    world.step(0.0f);
  }
  // Declared first, so it is constructed before the world and destroyed after it.
  test_support::ProcessStateGuard processState;
  World world;
  std::shared_ptr<AudioClip> clip = AudioClip::create("two", 2.0f);
  Node* node = nullptr;
  AudioSource* source = nullptr;
};

TEST_F(AudioSourceTest, TimeAdvancesWithPitchAndLoop) {
  struct Case {
    const char* name;
    bool loop;
    float pitch;
    std::vector<float> frames;
    bool playing;
    float time;
  };
  // Expected times follow from the 2 s clip. Looping 7.25 s passes three full lengths and leaves
  // 1.25; backwards looping goes 2 - 2.5 = -0.5, which wraps to 1.5. Landing exactly on the end
  // counts as finished, and a finished source reads 0. Pitch 0 keeps playing without moving.
  const Case cases[] = {
      {"plain", false, 1.0f, {0.5f, 0.5f, 0.5f}, true, 1.5f},
      {"reaches the end", false, 1.0f, {1.0f, 0.5f, 0.5f}, false, 0.0f},
      {"one huge frame", false, 1.0f, {100.0f}, false, 0.0f},
      {"looping wraps", true, 1.0f, {1.5f, 1.0f}, true, 0.5f},
      {"looping through many lengths in one frame", true, 1.0f, {7.25f}, true, 1.25f},
      {"double pitch", false, 2.0f, {0.25f, 0.25f}, true, 1.0f},
      {"double pitch ends early", false, 2.0f, {1.0f}, false, 0.0f},
      {"half pitch", false, 0.5f, {3.0f}, true, 1.5f},
      {"backwards starts at the end", false, -1.0f, {0.5f}, true, 1.5f},
      {"backwards ends at the start", false, -1.0f, {2.5f}, false, 0.0f},
      {"backwards loops", true, -1.0f, {2.5f}, true, 1.5f},
      {"pitch zero holds", false, 0.0f, {5.0f}, true, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The source is reused across cases, so stop it first. Pitch is set before play() so that a
    // negative one starts from the clip's end.
    source->stop();
    source->setLoop(c.loop);
    source->setPitch(c.pitch);
    source->play();
    for (float f : c.frames) world.step(f);
    EXPECT_EQ(source->isPlaying(), c.playing);
    EXPECT_NEAR(source->time(), c.time, 1e-4f);
  }
}

TEST_F(AudioSourceTest, PlayRestartsAndStopRewinds) {
  source->play();
  world.step(1.0f);
  // Playing again while at 1.0 s rewinds to 0 and counts as a second start; it is not ignored.
  source->play();
  EXPECT_EQ(source->time(), 0.0f);
  EXPECT_EQ(source->playsStarted(), 2);
  world.step(0.5f);
  source->stop();
  EXPECT_FALSE(source->isPlaying());
  EXPECT_EQ(source->time(), 0.0f);
  world.step(0.5f);
  EXPECT_EQ(source->time(), 0.0f);
}

TEST_F(AudioSourceTest, PauseFreezesEverythingUntilUnpaused) {
  source->play();
  source->playOneShot(clip);
  world.step(0.5f);
  source->pause();
  EXPECT_FALSE(source->isPlaying());
  EXPECT_TRUE(source->isPaused());
  // Ten seconds would finish both the clip and the one-shot if either kept running while paused.
  // After unPause() the position continues from 0.5 to 1.0.
  world.step(10.0f);
  EXPECT_NEAR(source->time(), 0.5f, 1e-6f);
  EXPECT_EQ(source->activeOneShotCount(), 1);
  source->unPause();
  world.step(0.5f);
  EXPECT_TRUE(source->isPlaying());
  EXPECT_NEAR(source->time(), 1.0f, 1e-6f);
}

TEST_F(AudioSourceTest, SetTimeIsClampedToTheClip) {
  source->play();
  source->setTime(1.25f);
  EXPECT_EQ(source->time(), 1.25f);
  // The upper bound is the clip length itself, so 5.0 becomes 2.0 and does not wrap or stop at an
  // earlier sample.
  source->setTime(5.0f);
  EXPECT_EQ(source->time(), 2.0f);
  source->setTime(-1.0f);
  EXPECT_EQ(source->time(), 0.0f);
  source->setTime(kNaN);
  EXPECT_EQ(source->time(), 0.0f);
}

TEST_F(AudioSourceTest, ChangingTheClipStopsPlayback) {
  source->play();
  world.step(0.5f);
  source->setClip(AudioClip::create("other", 3.0f));
  EXPECT_FALSE(source->isPlaying());
  EXPECT_EQ(source->time(), 0.0f);
}

TEST_F(AudioSourceTest, SettingsAreClamped) {
  source->setVolume(1.5f);
  EXPECT_EQ(source->volume(), 1.0f);
  source->setVolume(-0.5f);
  EXPECT_EQ(source->volume(), 0.0f);
  source->setPitch(10.0f);
  EXPECT_EQ(source->pitch(), AudioSource::kMaxPitch);
  source->setSpatialBlend(2.0f);
  EXPECT_EQ(source->spatialBlend(), 1.0f);
  source->setVolume(0.7f);
  // Mute affects only effectiveVolume(); the stored 0.7 survives and returns once mute is lifted.
  source->setMute(true);
  EXPECT_EQ(source->effectiveVolume(), 0.0f);
  source->setMute(false);
  EXPECT_FLOAT_EQ(source->effectiveVolume(), 0.7f);
}

TEST_F(AudioSourceTest, DelayedPlayStartsWithinTheFrameItFallsDue) {
  source->playDelayed(1.0f);
  EXPECT_TRUE(source->isScheduled());
  EXPECT_FALSE(source->isPlaying());
  world.step(0.4f);
  world.step(0.4f);
  EXPECT_FALSE(source->isPlaying());
  EXPECT_NEAR(source->scheduledDelay(), 0.2f, 1e-5f);
  EXPECT_EQ(source->time(), 0.0f);
  // Only 0.2 s of delay is left, so this 0.4 s step spends 0.2 on waiting and the other 0.2 on
  // playback.
  world.step(0.4f);
  EXPECT_TRUE(source->isPlaying());
  EXPECT_FALSE(source->isScheduled());
  EXPECT_NEAR(source->time(), 0.2f, 1e-5f);  // the rest of the frame
  EXPECT_EQ(source->playsStarted(), 1);
}

TEST_F(AudioSourceTest, DelayedPlayInOneHugeFrame) {
  source->playDelayed(1.0f);
  world.step(1.5f);
  EXPECT_TRUE(source->isPlaying());
  EXPECT_NEAR(source->time(), 0.5f, 1e-5f);

  source->playDelayed(1.0f);
  world.step(50.0f);  // delay and the whole clip pass
  EXPECT_FALSE(source->isPlaying());
  EXPECT_FALSE(source->isScheduled());
  EXPECT_EQ(source->time(), 0.0f);
  // The second start is counted even though it began and ended inside a single step.
  EXPECT_EQ(source->playsStarted(), 2);
}

TEST_F(AudioSourceTest, DelaysThatAreNoDelaysPlayAtOnce) {
  // NaN and infinity can never be counted down to zero, so they are treated like zero and negative
  // delays and start at once.
  for (float d : {0.0f, -2.0f, kNaN, std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(d);
    source->stop();
    source->play(d);
    EXPECT_TRUE(source->isPlaying());
    EXPECT_FALSE(source->isScheduled());
  }
}

TEST_F(AudioSourceTest, PlayCancelsAPendingDelayAndStopCancelsIt) {
  source->playDelayed(1.0f);
  source->play();
  EXPECT_FALSE(source->isScheduled());
  source->playDelayed(0.5f);
  source->stop();
  // The step is longer than the 0.5 s delay, so a schedule that survived stop() would fire here.
  // The single counted start is the immediate play(); cancelled delays add nothing.
  world.step(1.0f);
  EXPECT_FALSE(source->isPlaying());
  EXPECT_EQ(source->playsStarted(), 1);
}

TEST_F(AudioSourceTest, OneShotsEndAfterTheirClipAndLeaveTheMainClipAlone) {
  const auto click = AudioClip::create("click", 0.5f);
  const auto longer = AudioClip::create("long", 1.0f);
  source->playOneShot(click, 0.25f);
  source->playOneShot(longer);
  EXPECT_FALSE(source->isPlaying());
  ASSERT_EQ(source->activeOneShotCount(), 2);
  EXPECT_EQ(source->oneShot(0).clip, click);
  EXPECT_EQ(source->oneShot(0).volumeScale, 0.25f);
  world.step(0.3f);
  EXPECT_EQ(source->activeOneShotCount(), 2);
  // At 0.6 s the 0.5 s click is over and the longer clip moves down to index 0, so an index does
  // not identify a one-shot across steps. Indices outside the active range give an entry with a
  // null clip.
  world.step(0.3f);
  ASSERT_EQ(source->activeOneShotCount(), 1);
  EXPECT_EQ(source->oneShot(0).clip, longer);
  world.step(0.4f);
  EXPECT_EQ(source->activeOneShotCount(), 0);
  EXPECT_EQ(source->oneShotsStarted(), 2);
  EXPECT_EQ(source->oneShot(0).clip, nullptr);
  EXPECT_EQ(source->oneShot(-1).clip, nullptr);
}

TEST_F(AudioSourceTest, OneShotsFollowPitch) {
  source->setPitch(2.0f);
  source->playOneShot(AudioClip::create("click", 0.5f));
  // At double pitch the 0.5 s clip lasts 0.25 s of real time: still active at 0.2, gone at 0.26.
  world.step(0.2f);
  EXPECT_EQ(source->activeOneShotCount(), 1);
  world.step(0.06f);
  EXPECT_EQ(source->activeOneShotCount(), 0);
}

TEST_F(AudioSourceTest, FullVoicesGiveWayToTheNewestOneShot) {
  std::vector<std::shared_ptr<AudioClip>> clips;
  for (int i = 0; i < AudioSource::kMaxOneShots; ++i) {
    // Lengths are 10 + i seconds, except that voice 5 gets 10 - 8 = 2. No time passes, so it has
    // the least left to play and is the one replaced. This needs kMaxOneShots to be above 5.
    clips.push_back(AudioClip::create("v", 10.0f + static_cast<float>(i == 5 ? -8 : i)));
    source->playOneShot(clips.back());
  }
  const auto newest = AudioClip::create("newest", 3.0f);
  source->playOneShot(newest);
  ASSERT_EQ(source->activeOneShotCount(), AudioSource::kMaxOneShots);
  bool newestPlays = false, shortestPlays = false;
  for (int i = 0; i < source->activeOneShotCount(); ++i) {
    newestPlays |= source->oneShot(i).clip == newest;
    shortestPlays |= source->oneShot(i).clip == clips[5];
  }
  EXPECT_TRUE(newestPlays);
  EXPECT_FALSE(shortestPlays);
  // The replaced voice still counts as started, so the total passes the limit while the active
  // count stays at it.
  EXPECT_EQ(source->oneShotsStarted(), AudioSource::kMaxOneShots + 1);
}

TEST_F(AudioSourceTest, MissingClipsAreReportedAndNothingPlays) {
  source->playOneShot(nullptr);
  EXPECT_EQ(source->activeOneShotCount(), 0);
  source->setClip(nullptr);
  source->play();
  source->playDelayed(1.0f);
  EXPECT_FALSE(source->isPlaying());
  EXPECT_FALSE(source->isScheduled());
  // One report for each refused call: the null one-shot, play() and playDelayed().
  EXPECT_EQ(Log::count("without a clip"), 3u);
}

TEST_F(AudioSourceTest, AudioRunsOnRealTimeNotTheTimeScale) {
  // With game time stopped, a source driven by scaled time would stay at 0.
  world.mutableTime().timeScale = 0.0f;
  source->play();
  world.step(0.5f);
  EXPECT_NEAR(source->time(), 0.5f, 1e-6f);
}

TEST_F(AudioSourceTest, DeactivatingTheNodeStopsEverything) {
  Node* parent = world.createNode("room");
  node->setParent(parent);
  // With playOnAwake left on, reactivating the parent would start the source and break the last
  // isPlaying() check.
  source->setPlayOnAwake(false);
  source->play();
  source->playOneShot(clip);
  world.step(0.5f);
  // Deactivating the parent, not the node itself, shows that the change reaches sources further
  // down the tree.
  parent->setActive(false);
  EXPECT_FALSE(source->isPlaying());
  EXPECT_EQ(source->activeOneShotCount(), 0);
  EXPECT_EQ(source->time(), 0.0f);
  EXPECT_EQ(world.service<Audio>().sourceCount(), 0u);
  world.step(0.5f);
  parent->setActive(true);
  EXPECT_FALSE(source->isPlaying());  // playOnAwake is off
  EXPECT_EQ(world.service<Audio>().sourceCount(), 1u);
}

TEST_F(AudioSourceTest, DisablingStopsAPendingDelayedPlay) {
  source->setPlayOnAwake(false);
  source->playDelayed(0.5f);
  source->setEnabled(false);
  EXPECT_FALSE(source->isScheduled());
  source->setEnabled(true);
  // Longer than the original 0.5 s delay, so a schedule that came back with re-enabling would show
  // up as a start.
  world.step(1.0f);
  EXPECT_EQ(source->playsStarted(), 0);
}

TEST_F(AudioSourceTest, PlayOnAwakeStartsOnEveryEnable) {
  Node* other = world.createNode("ambience");
  // Deactivate before adding the component, so that clip and loop are in place when the source is
  // first enabled.
  other->setActive(false);
  auto* ambience = other->addComponent<AudioSource>();
  ambience->setClip(clip);
  ambience->setLoop(true);
  EXPECT_FALSE(ambience->isPlaying());
  other->setActive(true);
  EXPECT_TRUE(ambience->isPlaying());
  world.step(1.5f);
  other->setActive(false);
  other->setActive(true);
  // Leaving and re-entering a room restarts its ambience from the start.
  EXPECT_TRUE(ambience->isPlaying());
  EXPECT_EQ(ambience->time(), 0.0f);
  EXPECT_EQ(ambience->playsStarted(), 2);
}

TEST_F(AudioSourceTest, InactiveSourcesRefuseToPlay) {
  source->setEnabled(false);
  source->play();
  source->playDelayed(1.0f);
  source->playOneShot(clip);
  EXPECT_FALSE(source->isPlaying());
  EXPECT_FALSE(source->isScheduled());
  EXPECT_EQ(source->activeOneShotCount(), 0);
  // The clip is set, so each of the three calls is refused for the disabled state and logs one
  // message.
  EXPECT_EQ(Log::count("not active and enabled"), 3u);
}

TEST_F(AudioSourceTest, DestroyedSourcesLeaveTheService) {
  Node* extra = world.createNode("extra");
  auto* s = extra->addComponent<AudioSource>();
  s->setClip(clip);
  s->play();
  Audio& audio = world.service<Audio>();
  ASSERT_EQ(audio.sourceCount(), 2u);
  // The service is checked only after the next step. From here on s must not be used, as its
  // component goes with the node.
  world.destroy(extra);
  world.step(0.1f);
  EXPECT_EQ(audio.sourceCount(), 1u);
  EXPECT_EQ(audio.source(0), source);
  EXPECT_EQ(audio.source(1), nullptr);
  source->play();
  world.step(0.1f);  // the survivor still advances
  EXPECT_NEAR(source->time(), 0.1f, 1e-6f);
}

TEST_F(AudioSourceTest, SourcesLeaveTheServiceInAnyOrder) {
  // Take the fixture's source out so that the service holds only the three created below.
  source->setEnabled(false);
  AudioSource* kept = nullptr;
  std::vector<AudioSource*> all;
  for (const char* name : {"a", "b", "c"}) {
    auto* s = world.createNode(name)->addComponent<AudioSource>();
    s->setClip(clip);
    s->setLoop(true);
    s->play();
    all.push_back(s);
  }
  kept = all[1];
  // Removing the first and the last leaves the middle one, which must move to index 0 and still be
  // advanced.
  all[0]->setEnabled(false);
  all[2]->setEnabled(false);
  Audio& audio = world.service<Audio>();
  ASSERT_EQ(audio.sourceCount(), 1u);
  EXPECT_EQ(audio.source(0), kept);
  world.step(0.5f);
  EXPECT_NEAR(kept->time(), 0.5f, 1e-6f);
  all[0]->setEnabled(true);
  all[2]->setEnabled(true);
  kept->setEnabled(false);
  EXPECT_EQ(audio.sourceCount(), 2u);
  world.step(0.25f);
  EXPECT_NEAR(all[0]->time(), 0.25f, 1e-6f);  // restarted by playOnAwake
  EXPECT_NEAR(all[2]->time(), 0.25f, 1e-6f);
}

TEST_F(AudioSourceTest, InstantiatedCopiesTakeSettingsNotPlayback) {
  const auto mixer = AudioMixer::create("m");
  const auto group = mixer->addGroup("Fx");
  source->setVolume(0.3f);
  source->setLoop(true);
  // The copy is enabled on creation, so with playOnAwake on it could start by itself and hide
  // whether playback state was copied.
  source->setPlayOnAwake(false);
  source->setOutputAudioMixerGroup(group);
  source->play();
  world.step(0.5f);
  Node* copy = world.instantiate(*node);
  auto* c = copy->getComponent<AudioSource>();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->clip(), clip);
  EXPECT_FLOAT_EQ(c->volume(), 0.3f);
  EXPECT_TRUE(c->loop());
  EXPECT_EQ(c->outputAudioMixerGroup(), group);
  EXPECT_FALSE(c->isPlaying());
  EXPECT_EQ(c->time(), 0.0f);
  EXPECT_EQ(world.service<Audio>().sourceCount(), 2u);
}

}  // namespace
}  // namespace engine
