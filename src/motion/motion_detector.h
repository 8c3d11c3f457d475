// A camera's motion detector: the zones and sensitivity that decide the
// verdict, on top of the worker thread and state machine of DetectorThread.
// The camera's reactions to motion (pictures, recording, alarm, delivery)
// come from a subclass that overrides OnMotion and OnMotionEnd.
//
// Zones are kept in picture coordinates as the user drew them (y from the top
// of the shown picture); frames are stored bottom-up, so a zone row y is
// examined in stored row height - 1 - y.
//
// What a frame is compared with (the camera's REFERENCE setting):
//   previous check: the frame judged at the check before. A slow object
//     changes only thin strips at its edges between two checks, so the
//     faster the checks follow each other, the less of it is seen.
//   background: a picture of the scene without what moves in it, kept in
//     the reference frame's buffer and updated in place at every check.
//     Each byte follows the camera by at most kBackgroundQuietLevelsPerSecond
//     where it differs from the background by 16 levels or less (noise,
//     drifting light), and by at most kBackgroundChangedLevelsPerSecond where
//     it differs more: an object that passes keeps standing out, and one
//     that stops becomes background within kBackgroundSettleSeconds.
// A light change (LIGHTSWITCH: at least that percentage of the watched
// samples changed at once) is not motion: the reference is taken afresh.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "motion/detector_thread.h"
#include "motion/object_filter.h"
#include "motion/zone.h"
#include "motion/zone_polygon.h"

namespace qmr {

class AppContext;
class CaptureDevice;
class IniFile;
struct MotionScan;

// What the detector saw at its last check, for "Show motion": the changed
// areas (cells of kViewCell pixels, merged along rows), the largest object
// and the score against the trigger. Picture coordinates, y from the top.
struct MotionView {
  static constexpr int kViewCell = 16;
  struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom excluded
  };
  bool valid = false;  // a check has been judged since "Show motion" began
  int width = 0, height = 0;
  std::vector<Box> changed;
  Box largest;  // empty (right <= left) when there is none
  bool filter = false;  // the object filter judged it
  bool motion = false;  // the check's verdict
  // Filter off: changed samples in percent of the watched ones against the
  // sensitivity. Filter on: the largest object in percent of the watched
  // area against the minimum object size.
  double score = 0;
  double trigger = 0;
  std::string note;  // "learning", "not persistent", ...
};

class MotionDetector : public DetectorThread {
 public:
  static constexpr int kStepX = 2;
  static constexpr int kStepY = 2;
  static constexpr int kDefaultThreshold = 20;

  enum Reference { kPreviousCheck = 0, kBackground = 1 };
  // Slow enough that the background settles on the middle of the sensor's
  // noise rather than on the last noisy frame.
  static constexpr int kBackgroundQuietLevelsPerSecond = 16;
  static constexpr int kBackgroundChangedLevelsPerSecond = 48;
  // The longest any still change stands out from the background: (255 - 16)
  // / 48 s to come within 16 levels, then at most 16 / 16 s more.
  static constexpr int kBackgroundSettleSeconds = 6;
  // A light change is written to the log at most once in this time.
  static constexpr std::uint32_t kLightLogIntervalMs = 60000;

  // context gives the settings (the minimum motion time is MOTION's
  // DURATION); it may be null in tests. cameraName is the camera's settings
  // section name.
  explicit MotionDetector(AppContext* context = nullptr, std::string cameraName = {});
  ~MotionDetector() override;

  AppContext* Context() const { return context_; }
  const std::string& CameraName() const { return cameraName_; }

  // The capture device whose frames are judged and whose modes the actions
  // switch; also becomes the frame source. Not owned; set while stopped.
  void SetDevice(CaptureDevice* device);
  CaptureDevice* Device() const { return device_; }

  // Reads SENSIBLE_ZONES, MASK_ZONES, ZONE_SIZE, THRESHOLD and REFERENCE of
  // the camera's section. REFERENCE missing: the previous check when the
  // section holds a THRESHOLD (a sensitivity set on that comparison),
  // otherwise (a new camera) the background. The object filter's keys too
  // (ReadObjectFilter); a camera without a section gets the filter on.
  void LoadZoneSettings(const IniFile& ini);

  // The object filter (a second stage after the pixel count; off by
  // default). Clamped like ClampObjectFilter; applies from the next check.
  void SetObjectFilter(const ObjectFilterSettings& settings);
  ObjectFilterSettings GetObjectFilter() const;
  // The camera was connected again: with the filter's scene-change handling
  // on, the next check takes a new reference and the detector learns for a
  // moment before anything is motion. Any thread.
  void NotifyReconnect() { reconnected_ = true; }
  // Why the last check with the filter on came out as it did.
  ObjectReport LastObjectReport() const;

  // kPreviousCheck or kBackground (anything else is kPreviousCheck). The
  // next check starts a new reference.
  void SetReference(int reference);
  int GetReference() const { return reference_.load(); }
  // The LIGHTSWITCH percentage, asked for at every check (0 = off). Without
  // a source (and no context) the guard is off.
  void SetLightSwitchSource(std::function<int()> source);
  // Checks that were judged a light change since construction.
  int LightChangesIgnored() const { return lightChanges_.load(); }

  // Polygon zones (sensible and mask in one list); replaced at once, the
  // thread keeps running. Polygons that CheckPolygon refuses are left out.
  void SetPolygons(const PolygonList& polygons);
  PolygonList GetPolygons() const;

  // "Show motion": while on, every check also publishes a MotionView (a
  // cheap pass over a coarse grid). Any thread.
  void SetShowMotion(bool on) { showMotion_ = on; }
  bool ShowsMotion() const { return showMotion_.load(); }
  MotionView LastView() const;
  // One line on the check just judged, for the log of a motion period:
  // the score against the trigger, the largest region and the zone it lies
  // in. Worker thread (the hooks), before the reference is replaced.
  std::string DescribeCheck();
  // The zone that holds picture point (x, y): "rectangle zone 2",
  // "polygon zone 1", "the whole picture" or "no zone".
  std::string ZoneNameAt(int x, int y) const;

  // Appends the zones of one settings value (the text form of ParseZoneList).
  void LoadZones(const std::string& text, bool isMask);
  // Stops the thread, then replaces every zone by copies of the given ones.
  void SetZones(const ZoneList& sensible, const ZoneList& mask);
  // Appends copies of the zones to the two lists.
  void GetZones(ZoneList& sensibleOut, ZoneList& maskOut) const;
  // Stops the thread and deletes every zone (polygons too). Nothing restarts
  // the thread.
  void ClearZones();
  // The size of the picture the zones were drawn on; zones apply only to
  // frames of exactly this size.
  void SetZoneSize(int width, int height);
  int ZoneWidth() const { return zoneWidth_.load(); }
  int ZoneHeight() const { return zoneHeight_.load(); }

  // Sets the trigger count: threshold percent of the sampled pixels of the
  // examined area of a width x height frame.
  void ComputeTriggerCount(int width, int height);
  int TriggerCount() const { return triggerCount_.load(); }

  // The stored pixel (x, stored row y) differs between the current and the
  // reference frame. Unchanged when either frame is empty or the point lies
  // outside it.
  bool IsPixelChanged(int x, int y) const;

  // Motion when at least the trigger count of the sampled pixels inside the
  // zones (or the whole picture) changed since the reference frame. Makes
  // the current frame the reference, without motion, when there is none yet
  // or the picture format changed.
  bool Detect() override;

 protected:
  // Previous check: the judged frame becomes the reference. Background:
  // nothing, Detect has updated it.
  void UpdateReference() override;

 private:
  bool ZonesApply(int width, int height) const;
  // The verdict proper; Detect adds the view for "Show motion".
  bool Judge();
  // Builds the raster of the zones for a width x height frame unless it is
  // up to date. Under zonesMutex_.
  const ZoneRaster& RasterFor(int width, int height);
  void DetectInRaster(int width, int height, MotionScan& scan);
  // The coarse changed cells and the largest group of them, over the
  // watched points, between the judged frame and the reference.
  void MeasureCells(MotionView& view, long long& changed, long long& examined);
  void PublishView(bool motion);
  void DetectInZones(int width, int height, MotionScan& scan);
  void DetectWholePicture(int width, int height, MotionScan& scan);
  void ZonesChanged() {
    zonesVersion_.fetch_add(1);
    restartReference_ = true;
  }
  int LightSwitchPercent() const;
  // How far the background may move at this check, from the time since the
  // last one.
  void BackgroundSteps(int& quietStep, int& changedStep);
  void LightChange();
  // The filter's settings as of this check; null when it is off.
  ObjectFilter* FilterForCheck();

  AppContext* context_;
  std::string cameraName_;
  CaptureDevice* device_ = nullptr;

  // Replaced only while the thread is stopped.
  // Guards the zone lists: the editor and the settings change them on the
  // user-interface thread while the worker may be judging a frame.
  mutable std::mutex zonesMutex_;
  ZoneList sensibleZones_;
  ZoneList maskZones_;
  PolygonList polygons_;
  ZoneRaster raster_;
  unsigned rasterVersion_ = ~0u;
  std::atomic<int> zoneWidth_{0};
  std::atomic<int> zoneHeight_{0};
  std::atomic<int> triggerCount_{0};
  // What the trigger count was computed for; it is computed again when the
  // zones, the zone size, the threshold or the frame size change.
  std::atomic<unsigned> zonesVersion_{0};
  unsigned triggerVersion_ = ~0u;
  int triggerThreshold_ = -1;
  int triggerWidth_ = -1;
  int triggerHeight_ = -1;
  int triggerLight_ = -1;
  // Changed samples that make a light change; 0 when the guard is off.
  long long lightTrigger_ = 0;

  std::atomic<int> reference_{kPreviousCheck};
  // Set when the reference no longer fits the zones or the comparison; the
  // next check takes the current frame as the new reference.
  std::atomic<bool> restartReference_{false};
  std::function<int()> lightSwitch_;
  std::atomic<int> lightChanges_{0};
  bool lightLogged_ = false;
  std::uint32_t lastLightLog_ = 0;
  // Background pacing: the tick of the last check and the parts of a level
  // (in thousandths) carried to the next.
  bool haveStepTime_ = false;
  std::uint32_t lastStepTime_ = 0;
  long long quietCarry_ = 0;
  long long changedCarry_ = 0;

  // Object filter: settings set from any thread, taken by the worker.
  mutable std::mutex filterMutex_;
  ObjectFilterSettings filterSettings_;
  std::atomic<unsigned> filterVersion_{0};
  unsigned filterApplied_ = ~0u;
  std::atomic<bool> reconnected_{false};
  ObjectFilter objectFilter_;  // worker thread
  long long examinedSamples_ = 0;

  // What the last check measured (worker thread).
  bool judged_ = false;
  long long lastCount_ = 0;
  long long lastNeed_ = 0;
  bool lastFiltered_ = false;
  std::atomic<bool> showMotion_{false};
  mutable std::mutex viewMutex_;
  MotionView view_;
};

}  // namespace qmr
