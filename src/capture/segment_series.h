// Round-the-clock recording cut into segments of a set length: what a
// segment is called, when the running one is due to end, and who hears of
// each segment that begins and ends (the event index). The frame thread
// (compressed recordings) or the packet reader (copied streams) asks Due()
// for every frame or packet and, when it is due, closes the running segment
// and opens the next one before that frame is written, so every frame lands
// in exactly one segment. Segments end on the boundaries of the local clock
// (10-minute segments at :00, :10, ...), the first one included, unless that
// would leave it shorter than a quarter of the length. Not thread-safe: its
// owner's lock guards it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qmr {

struct ContinuousSetup {
  static constexpr int kDefaultMinutes = 10;
  std::string folder;
  std::string camera;
  // The length of a segment.
  int segmentSeconds = kDefaultMinutes * 60;
  // Compressed recordings only: the compressor and its quality in percent.
  std::uint32_t handler = 0;
  int quality = 85;
  // Motion recordings are still made as files of their own (true), or
  // motion periods are only marked on the segments (false).
  bool motionFiles = false;
  // A segment began: its file and its start (milliseconds since the
  // epoch). Returns the id the segment is known by (its event row), or -1.
  std::function<std::int64_t(const std::string& path, std::int64_t startMs)> started;
  // A segment ended: its id, file, end and size in bytes.
  std::function<void(std::int64_t id, const std::string& path, std::int64_t endMs,
                     std::int64_t size)>
      ended;
};

class SegmentSeries {
 public:
  // After a segment could not be begun, the next try waits this long.
  static constexpr std::int64_t kRetryMs = 5000;

  SegmentSeries() = default;
  explicit SegmentSeries(ContinuousSetup setup);

  const ContinuousSetup& Setup() const { return setup_; }
  std::int64_t LengthMs() const;
  bool SegmentOpen() const { return open_; }
  const std::string& Path() const { return path_; }
  // Whether the next frame (at the steady-clock time steadyMs) belongs to
  // a new segment: the running one reached its end, or none runs and the
  // last failure is old enough to try again.
  bool Due(std::int64_t steadyMs) const;
  // The file of a segment that begins at wallMs (milliseconds since the
  // epoch), its folder made; empty with problem set when the folder cannot
  // be made.
  std::string PathFor(std::int64_t wallMs, std::string& problem) const;
  // A segment was begun in path: the listener hears of it and its end is
  // set.
  void Began(const std::string& path, std::int64_t wallMs, std::int64_t steadyMs);
  // The running segment was closed at wallMs (no effect when none runs).
  void Ended(std::int64_t wallMs);
  // A segment could not be begun (or a write ended it): try again later.
  void Failed(std::int64_t steadyMs);
  // Milliseconds from wallMs to the segment's end on the local clock.
  static std::int64_t UntilBoundary(std::int64_t wallMs, std::int64_t lengthMs);

 private:
  ContinuousSetup setup_;
  bool open_ = false;
  std::string path_;
  std::int64_t id_ = -1;
  std::int64_t endSteadyMs_ = 0;
  std::int64_t retrySteadyMs_ = 0;
};

// The clocks of the segments: steady milliseconds and milliseconds since
// the epoch.
std::int64_t SteadyNowMs();

}  // namespace qmr
