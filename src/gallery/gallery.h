#pragma once
// The gallery: the behaviour on the gallery scene's node "root". At start-up it builds the painting
// slots from the scene's named nodes, loads each slot's painting scene additively, prepares it and
// plays the welcome sequence; every frame it moves the row, reacts to the user and carries the camera
// into and out of a painting.
//
// Sources: gallery.cpp (settings, helpers, start-up), gallery_frame.cpp (the per-frame update),
// gallery_transition.cpp (the portal transition), gallery_drift.cpp (the in-painting drift).

#include <memory>
#include <string_view>
#include <vector>

#include "gallery/gallery_item.h"
#include "gallery/gen_geometry.h"
#include "gallery/row_poses.h"
#include "gallery/shared_list.h"
#include "gallery/transition_adjustment.h"
#include "input/lx_touchpad_gallery_browser.h"
#include "input/soft_action.h"
#include "platform/behaviour.h"
#include "platform/log.h"
#include "platform/math.h"
#include "platform/node_ref.h"
#include "platform/routine.h"

namespace engine {
class AudioClip;
class AudioMixerGroup;
class AudioSource;
}  // namespace engine

namespace Luxmere {
class SwipeAndGyroControl;
}

class Gallery : public engine::Behaviour {
 public:
  // One painting slot. Its nodes live in the gallery scene and in the slot's painting scene; the
  // handles are null once a scene is unloaded.
  struct GalleryItem {
    engine::NodeRef root;
    engine::NodeRef painting;
    engine::NodeRef frame;
    engine::NodeRef litFrame;
    engine::NodeRef info;
    engine::NodeRef loading;
    SharedList<engine::NodeRef> behind;
    SharedList<TransitionAdjustment> transitionAdjustments;
    float hilight = 0.0f;
    float hilightFrame = 0.0f;
    int id = 0;
    bool isLoaded = false;
    float widthSumOffset = 0.0f;
    engine::NodeRef main;
    engine::NodeRef tunnel;
    engine::NodeRef tunnelSound;

    // Inside Gallery the name GalleryItem means this record; this forwards to the marker's test.
    static bool CanEnterItem(const engine::Node* o) { return ::GalleryItem::CanEnterItem(o); }
  };

  // Start-up phases, in the order they are entered (Failed replaces the rest).
  enum class Phase { Building, Loading, Zooming, InfoIntro, Running, Failed };

  static constexpr const char* kFatalErrorText =
      "Sorry! Resources missing!\nTry rebooting the device or\nadd storage permission!\n";

  Gallery() = default;
  Gallery(const Gallery&) = default;

  bool useBackgroundLoading = true;
  bool _doLog = false;
  std::shared_ptr<engine::AudioMixerGroup> GalleryMixer;
  std::shared_ptr<engine::AudioMixerGroup> PortalMixer;
  std::shared_ptr<engine::AudioMixerGroup> Environment;
  engine::AudioSource* GlobalSound = nullptr;
  engine::AudioSource* GlobalSoundEnterPortal = nullptr;
  std::shared_ptr<engine::AudioClip> Click;
  std::shared_ptr<engine::AudioClip> Click2;
  std::shared_ptr<engine::AudioClip> enterportal;
  std::shared_ptr<engine::AudioClip> exitportal;
  std::shared_ptr<engine::AudioClip> hover;
  engine::Node* cameraFolder = nullptr;
  engine::Node* idealCameraPos = nullptr;
  engine::Node* cameraBound = nullptr;
  engine::Node* fatalError = nullptr;
  bool useCameraBound = true;
  engine::Vec3 cameraPosLoading{0.0f, 1.685f, 0.9f};
  engine::Vec3 cameraPosDoneLoading{0.0f, 1.685f, 2.9f};
  engine::Node* InfoRoot = nullptr;
  engine::Node* InfoTransformStart = nullptr;
  engine::Node* InfoTransform = nullptr;
  bool ShowInfoAtStart = false;
  engine::Node* InfoHintObj = nullptr;

  float _galleryTime = 0.0f;
  Luxmere::softAction _infoHintSmoother;
  bool _infoHasBeenShown = false;
  // Built once at start-up and never resized afterwards: the item pointers below point into it.
  std::vector<GalleryItem> galleryItems;
  engine::Node* GalleryItemsRoot = nullptr;
  engine::Node* GalleryRoot = nullptr;
  engine::Node* GalleryMainWall = nullptr;
  bool initedGallery = false;
  bool allLoadingDone = false;
  bool initialZoomHalfDone = false;
  bool initialZoomDone = false;
  bool requestBack = false;
  bool insidePainting = false;
  GalleryItem* hoverItem = nullptr;
  GalleryItem* currentlySelectedItem = nullptr;
  float selectionTarget = 0.0f;
  float currentSelection = 0.0001f;
  bool instantSelect = false;
  int MoveBoundLayerMask = 0;
  int GazePointLayerMask = 0;
  int PaintingsLayerMask = 0;
  bool MovingToGazeTarget = false;
  engine::Vec3 GazeTarget;
  engine::Vec3 prevCamDir;
  float cameraRotationSpeed = 0.0f;
  float cameraRotationSpeedVel = 0.0f;
  engine::Vec3 sceneCamera;
  engine::Vec3 sceneCameraVel;
  bool blockInput = true;
  Luxmere::softAction infoFader;
  Luxmere::softAction tapToEnter;
  bool userHasSuccessfullyEnteredAPainting = false;
  engine::Node* tapToEnterObj = nullptr;
  engine::Node* welcomeObj = nullptr;
  engine::Node* welcomeDarkenObj = nullptr;
  engine::Node* welcomeSpinner = nullptr;
  Luxmere::SwipeAndGyroControl* swipeAndGyro = nullptr;
  float GalleryMixerStartFade = 0.0f;
  bool _showInfoAtStart = false;
  // The touchpad page model, owned by value so that a copied gallery gets its own; start-up gives it
  // the world's clock and the page count once the items are known.
  lxTouchpadGalleryBrowser _touchpadBrowse;
  float targetT = 0.0f;
  float transT = 0.0f;
  float prevTransT = 0.0f;
  float lastTransitionStoppedTime = 0.0f;
  bool duringTransition = false;
  bool actionRequested = false;
  GalleryItem* triggerActionAfterLoad = nullptr;

  // Writes "Gallery:" followed by txt to the engine log.
  static void Log(std::string_view txt, engine::LogLevel level = engine::LogLevel::Info);
  // The start-up routine; started once when the component starts.
  engine::Routine InitGallery();
  // Far slots left owing their row position and skipped by the hover search where their painting
  // cannot be near the view centre; the results are the same either way (off: every slot is
  // visited every frame).
  bool rowShortcuts = true;

  // A back request from the platform menu: taken (true) only while inside a painting.
  bool tryToGoBack();
  // The painting scene of slot `name` was replaced while the app runs (its old scene unloaded, the
  // new one loaded): the slot takes the new scene's nodes, in the state the visitor is in (inside
  // the painting stays inside). False when no loaded slot has that name or its scene has no "Main".
  bool reattachSlot(std::string_view name);
  // The current start-up phase.
  Phase phase() const;
  static const char* toString(Phase p);

  // Direct children in child order; without includeInactive only those whose own flag is set.
  static std::vector<engine::Node*> getChildren(const engine::Node* go, bool includeInactive);
  // First direct child named exactly `name`, or nullptr.
  static engine::Node* getChildWithName(const engine::Node* go, std::string_view name);
  // Every node named `name` below `root`, depth first, parents before children, at most 1001
  // levels deep.
  static std::vector<engine::Node*> getObjectsWithNameRecursive(const engine::Node* root, std::string_view name);
  static void _getObjectsWithNameRec(const engine::Node* go, std::string_view name, std::vector<engine::Node*>& li,
                                     int depth);
  // dst's local pose = the interpolation of from's and to's at t (clamped to 0..1).
  static void LerpTransform(engine::Node* dst, const engine::Node* from, const engine::Node* to, float t, bool doScale);

  static float stepTowards(float x, float target, float linearSpeed, float expSpeed, float dt);
  static bool mayFaceView(engine::Vec3 ro, engine::Vec3 rd, const engine::Node* dest);
  static float DotFromViewCenter(engine::Vec3 ro, engine::Vec3 rd, const engine::Node* dest);
  static float filter12db(float target, float time, float dt, float& cur, float& vel);
  static engine::Vec3 filter12db(engine::Vec3 target, float time, float dt, engine::Vec3& cur, engine::Vec3& vel);
  static float toDB(float a);

 protected:
  void start() override;
  // The per-frame update (steps 1 to 18 of the frame), defined in gallery_frame.cpp.
  void update() override;

 private:
  // Values computed afresh each frame and handed from step to step.
  struct FrameValues {
    float dt = 0.0f;
    bool select = false;
    bool selectRead = false;  // select as read in step 1, before the click pick can withdraw it
    bool back = false;
    bool action = false;
    engine::Vec3 camPos;
    engine::Vec3 fwdN{0.0f, 0.0f, 1.0f};
    bool gcAllowed = true;
    float galleryGain = 1.0f;
  };

  void frameReadButtons(FrameValues& fv);
  void frameScreenClick(FrameValues& fv);
  void frameDeriveAction(FrameValues& fv);
  void frameZoomRanges();
  void frameHint(FrameValues& fv);
  void frameLeftRight();
  void frameRow(FrameValues& fv);
  // The slots' row positions at `scroll`: every slot the plain way, or only those not left owing.
  void placeSlots(float scroll);
  bool placeSlotsOwing(float scroll);
  void placeSlot(GalleryItem& gi, float scroll, engine::Node*& rowParent, engine::Mat4& rowParentInverse,
                 std::uint32_t verifyAs);
  void rebuildRow();
  void frameRequest(FrameValues& fv);
  void frameCamera(FrameValues& fv);
  void frameTapToEnter(FrameValues& fv);
  void frameInfoPanel(FrameValues& fv);
  void frameTransitionStep(FrameValues& fv);
  void frameAmbience(FrameValues& fv);
  void frameGalleryAmbience(FrameValues& fv);
  void frameDrift(FrameValues& fv);
  void frameDriftReset(FrameValues& fv);
  void frameHover(FrameValues& fv);
  void chooseGazeTarget(FrameValues& fv);
  engine::Routine FadeOut(engine::AudioSource* audioSource, float FadeTime);
  // Counts fresh entries; a FadeOut started before the latest one leaves the portal sound alone.
  int portalSoundRestarts_ = 0;
  void setMainWallRect(engine::Vec4 v);
  static float smoothstepInline(float a, float b, float x);
  static float smootherstepInline(float a, float b, float x);
  static void setOpacity(engine::Node* n, float v);
  void playOneShot(const std::shared_ptr<engine::AudioClip>& clip);
  float fixedTime() const;

  // Start-up pieces (gallery.cpp), in the order InitGallery runs them.
  void showWelcome();
  void findSlots();
  void buildItems();
  void resetBrowsingAndSound();
  void startFadeIn();
  engine::Routine loadSlot(std::size_t i, bool& failed);
  void prepareTunnel(GalleryItem& gi);
  engine::Routine collectTransitionNodes(std::size_t i);
  void findTransitionNodes(GalleryItem& gi);
  // The adjustment nodes' pose at share s of the way from the gallery's pose to the camera's.
  void applyTransitionAdjustments(const GalleryItem& gi, float s);
  static float adjustmentShare(float transT);
  void failStartup();
  engine::Routine openingZoom();
  void endWelcome();
  engine::Routine infoEntrance();
  bool doLog() const { return _doLog; }

  // The row's slots as the fast paths of the row update and the hover search see them.
  RowPoses row_;

  bool startupFailed_ = false;  // a painting scene could not be resolved; the panel is shown
  bool startupEnded_ = false;   // InitGallery ran to its end
};
