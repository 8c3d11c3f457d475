// The second stage of the motion verdict: after the pixel test has found
// enough changed samples, decide whether they make an object rather than
// noise, rain, snow, light or a camera change.
//
//  - The samples are marked against limits raised to the measured noise of
//    the camera (a dark night picture is noisier than a sunny one).
//  - Isolated marks and thin lines (noise, rain, snow) are removed by an
//    opening (erode, then grow back, over 3 x 3 samples); connected marked
//    regions are found; a region counts when it holds at least the minimum
//    object size (a percentage of the watched area) and fills enough of its
//    bounding box (a thin change spread over the picture is no object).
//  - A region whose texture is that of the background seen brighter or
//    darker (a shadow, a lamp, a cloud, a smudge near the lens) is light.
//  - Areas that keep changing (foliage in the wind) are learnt and left out.
//  - A region must be near a region of the check before (it persists or
//    moves coherently), so flicker and single glitches never make the run
//    of checks that starts a motion period; and it must not dart about by
//    a good part of its size between checks, as a blurred insect near the
//    lens does.
//  - A picture turning grey (infra-red on) or colourful again, and the first
//    pictures after a reconnect, restart the reference and a short learning
//    time in which nothing is motion.
//
// Used by the detector's worker thread only; the report is copied out under
// a lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "motion/change_mask.h"

namespace qmr {

class IniFile;

struct ObjectFilterSettings {
  static constexpr double kDefaultMinRegionPercent = 1.0;
  static constexpr double kLowestMinRegionPercent = 0.1;
  static constexpr double kHighestMinRegionPercent = 50.0;

  bool enabled = false;
  // Smallest object, in percent of the watched area (the zones, or the
  // whole picture). The sensitivity takes its place when it is smaller.
  double minRegionPercent = kDefaultMinRegionPercent;
  bool adaptiveNoise = true;  // raise the pixel limits on noisy pictures
  bool persistence = true;    // regions must persist over the checks
  bool sceneChanges = true;   // light, shadows, infra-red switch, reconnect
  bool busyAreas = true;      // leave out areas that keep changing

  // What a camera set up for the first time gets: everything on.
  static ObjectFilterSettings ForNewCamera() {
    ObjectFilterSettings settings;
    settings.enabled = true;
    return settings;
  }
  bool operator==(const ObjectFilterSettings&) const = default;
};

// Keys in the camera's section.
inline constexpr const char* kObjectFilterKey = "OBJECT_FILTER";
inline constexpr const char* kObjectMinSizeKey = "OBJECT_MIN_SIZE";
inline constexpr const char* kObjectNoiseKey = "OBJECT_NOISE";
inline constexpr const char* kObjectPersistKey = "OBJECT_PERSIST";
inline constexpr const char* kObjectSceneKey = "OBJECT_SCENE";
inline constexpr const char* kObjectBusyKey = "OBJECT_BUSY";

// Brings the minimum size into its range (a size that is not a number gets
// the default). False, with a message for the user, when it had to.
bool ClampObjectFilter(ObjectFilterSettings& settings, std::string* message = nullptr);

// Reads the filter of one camera section. Without OBJECT_FILTER the filter is
// off, so a stored camera keeps its verdicts; the other keys default to the
// values of ForNewCamera. A bad minimum size is clamped and described in
// *message (empty when all was well).
ObjectFilterSettings ReadObjectFilter(const IniFile& ini, const std::string& section,
                                      std::string* message = nullptr);
// Writes every key of the filter (the minimum size as a decimal with a point,
// whatever the locale).
void WriteObjectFilter(IniFile& ini, const std::string& section,
                       const ObjectFilterSettings& settings);

// Why the last judged check came out as it did, for the log and a display.
struct ObjectReport {
  bool judged = false;     // the second stage ran at that check
  bool motion = false;
  int lumaLimit = 16;      // the limits the samples were marked against
  int chromaLimit = 8;
  int regions = 0;         // regions that counted as objects
  int largestSamples = 0;  // the largest of them, in samples
  double largestPercent = 0;  // ... in percent of the watched area
  // Its bounding box in picture pixels, y from the top.
  int left = 0, top = 0, right = 0, bottom = 0;
  int lightRegions = 0;  // large regions judged to be light or shadow
  int busySamples = 0;   // marks left out as a busy area
  const char* note = "";  // "learning", "camera change", "not persistent", ...
};

class ObjectFilter {
 public:
  // After a restart nothing is motion for this long, while the noise and
  // the busy areas are learnt and the camera settles.
  static constexpr std::uint32_t kLearningMs = 2000;
  static constexpr int kBlock = 8;  // busy areas are judged in 8 x 8 samples

  enum class Outcome { kNoMotion, kMotion, kCameraChange };

  void Configure(const ObjectFilterSettings& settings) { settings_ = settings; }
  const ObjectFilterSettings& Settings() const { return settings_; }

  // The reference was taken afresh (first frame, new format, light change,
  // reconnect, camera change): learn again for a while. forgetNoise also
  // drops the noise measured so far (the camera's mode changed).
  void Restart(std::uint32_t now, bool forgetNoise);

  // Before the scan of a width x height frame pair: measures the noise now
  // and then and clears the mask.
  void BeginCheck(std::uint32_t now, const std::uint8_t* reference, const std::uint8_t* current,
                  int width, int height);
  ChangeLimits Limits() const { return limits_; }
  // The mask row of stored row y: byte x / 2 stands for pixel x.
  // NoteMarks must be called before marks are written to it.
  std::uint8_t* MaskRow(int storedRow) {
    return mask_.data() + static_cast<size_t>(storedRow / 2) * static_cast<size_t>(maskWidth_);
  }

  // Marks are being written at this check: the mask is cleared at the next.
  void NoteMarks() { dirty_ = true; }

  // Samples marked at this check (the pixel test's count, with the limits
  // raised to the noise).
  long long MarkedCount() const;

  // After the scan: changed is the pixel test's count, need the count the
  // sensitivity asks for, examined the number of samples watched. The
  // frames are those of BeginCheck (the reference possibly stepped).
  Outcome Judge(std::uint32_t now, long long changed, long long need, long long examined,
                const std::uint8_t* reference, const std::uint8_t* current);

  ObjectReport LastReport() const {
    std::lock_guard<std::mutex> lock(reportMutex_);
    return report_;
  }

 private:
  struct Run {
    int row, x0, x1;  // samples [x0, x1) of mask row `row`
    int label;
  };
  struct Region {
    int left, top, right, bottom;  // samples, inclusive
    long long samples;
    long long sumX = 0, sumY = 0;  // of the samples' positions, x twice
    // Centre in samples, and its speed in samples per millisecond since the
    // check before (0 when it had no partner there).
    double cx = 0, cy = 0, vx = 0, vy = 0;
  };
  // Whether `now` continues `before`: near it, and where `before`'s motion
  // would have brought it (a blurred thing near the lens darts about by its
  // own size from one picture to the next; real objects move steadily).
  // elapsedMs: the time between the two checks.
  static bool Continues(const Region& now, const Region& before, double elapsedMs);

  void Open();
  void LearnBusy(std::uint32_t now, bool anyMarks, int& busySamples);
  void Label();
  int Find(int label);
  bool LooksLikeLight(const Region& region, int root, const std::uint8_t* reference,
                      const std::uint8_t* current) const;
  void Publish(const ObjectReport& report);

  ObjectFilterSettings settings_;
  int width_ = 0, height_ = 0;
  int maskWidth_ = 0, maskHeight_ = 0;
  std::vector<std::uint8_t> mask_, work_, opened_;
  // Per mask row: marks in mask_, in the eroded mask, and whether the row
  // of opened_ was written at this check (rows far from marks are not).
  std::vector<std::uint8_t> maskRowMarked_, erodedRowMarked_, rowMarked_;
  bool dirty_ = true;
  std::vector<Run> runs_;
  std::vector<int> parent_;

  // Noise, smoothed over a few seconds.
  bool haveNoise_ = false;
  double lumaNoise_ = 0, chromaNoise_ = 0;
  std::uint32_t lastNoiseTime_ = 0;
  ChangeLimits limits_;

  // Busy areas: per block, how often it held changes (0..1), smoothed.
  int blocksX_ = 0, blocksY_ = 0;
  std::vector<float> activity_;
  long long busyUpdates_ = 0;
  std::uint32_t lastBusyTime_ = 0;

  // The reference's colourfulness, measured now and then.
  bool haveReferenceColour_ = false;
  double referenceColour_ = 0;
  std::uint32_t referenceColourTime_ = 0;

  std::uint32_t learnUntil_ = 0;
  bool learning_ = true;
  std::vector<Region> previous_;  // objects of the check before
  std::uint32_t previousTime_ = 0;

  mutable std::mutex reportMutex_;
  ObjectReport report_;
};

}  // namespace qmr
