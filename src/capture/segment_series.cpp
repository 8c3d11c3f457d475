/*
 * Works out the round-the-clock segment timing and names. Began() sets the running segment's end
 * on the steady clock, from the distance to the next local-clock boundary. Due() compares that end
 * (or, when no segment runs, the retry time that Failed() sets) with the caller's steady time.
 * Ended() reports the file's size to the ended listener and clears the segment. PathFor() only
 * chooses a free name; the caller passes the result to Began().
 */
#include "capture/segment_series.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <utility>

#include "config/settings.h"
#include "storage/event_names.h"

namespace qmr {

// Counts from the steady clock's own epoch, so only differences between two values mean anything;
// setting the wall clock does not move them.
std::int64_t SteadyNowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

SegmentSeries::SegmentSeries(ContinuousSetup setup) : setup_(std::move(setup)) {}

// For example, 0 or a negative setting gives 1000, and 100000 gives 86400000.
std::int64_t SegmentSeries::LengthMs() const {
  // At least a second, at most a day.
  const int seconds = setup_.segmentSeconds < 1       ? 1
                      : setup_.segmentSeconds > 86400 ? 86400
                                                      : setup_.segmentSeconds;
  return static_cast<std::int64_t>(seconds) * 1000;
}

std::int64_t SegmentSeries::UntilBoundary(std::int64_t wallMs, std::int64_t lengthMs) {
  // Only whole seconds are needed to find the zone offset in force at that moment.
  const std::time_t t = static_cast<std::time_t>(wallMs / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  // tm_gmtoff is the zone's offset in seconds east of UTC, so adding it gives milliseconds on the
  // local clock.
  const std::int64_t local = wallMs + static_cast<std::int64_t>(tm.tm_gmtoff) * 1000;
  // The double modulo keeps the remainder in [0, lengthMs) even for a negative time. Example with
  // 10-minute segments (600000 ms) at 12:07:30 local: the remainder is 450000, so until is 150000.
  // That is not below a quarter (150000), so it is kept. At 12:08:00 until is 120000, which is
  // below a quarter, so it becomes 720000.
  std::int64_t until = lengthMs - ((local % lengthMs) + lengthMs) % lengthMs;
  // A segment begun just before a boundary runs on to the next one rather
  // than leaving a sliver of a file.
  if (until < lengthMs / 4) until += lengthMs;
  return until;
}

bool SegmentSeries::Due(std::int64_t steadyMs) const {
  // A running segment is due at its end. With none running, the retry time starts at 0, so the
  // first call is due at once.
  if (open_) return steadyMs >= endSteadyMs_;
  return steadyMs >= retrySteadyMs_;
}

std::string SegmentSeries::PathFor(std::int64_t wallMs, std::string& problem) const {
  std::string folder = setup_.folder;
  std::error_code error;
  // Given a folder that is not a directory, the code hands it to CreateFolderPath; a false from
  // that gives the problem text. An empty folder fails at once.
  if (folder.empty() || (!std::filesystem::is_directory(folder, error) && !CreateFolderPath(folder))) {
    problem = "The directory " + folder + " for the round-the-clock recording of camera " +
              setup_.camera + " can not be created";
    return std::string();
  }
  // Dropping one trailing slash keeps the names from holding "//".
  if (folder.back() == '/') folder.pop_back();
  // Names carry milliseconds; a name still taken (a clock set back) moves on
  // by a millisecond rather than overwrite a segment.
  for (int i = 0; i < 1000; ++i) {
    // Tries wallMs, wallMs+1, ... up to wallMs+999. A failing exists() check counts as free.
    std::string path = folder + "/" + ContinuousSegmentName(setup_.camera, wallMs + i);
    if (!std::filesystem::exists(path, error)) return path;
  }
  problem = "No free file name for the round-the-clock recording of camera " + setup_.camera;
  return std::string();
}

void SegmentSeries::Began(const std::string& path, std::int64_t wallMs, std::int64_t steadyMs) {
  open_ = true;
  path_ = path;
  // The end is the steady time now plus the wall-clock distance to the boundary, so a later change
  // of the wall clock does not shorten or stretch the segment.
  endSteadyMs_ = steadyMs + UntilBoundary(wallMs, LengthMs());
  id_ = setup_.started ? setup_.started(path, wallMs) : -1;
}

void SegmentSeries::Ended(std::int64_t wallMs) {
  if (!open_) return;
  open_ = false;
  std::error_code error;
  // When the size cannot be read, the listener is told 0.
  const auto size = std::filesystem::file_size(path_, error);
  if (setup_.ended) {
    setup_.ended(id_, path_, wallMs, error ? 0 : static_cast<std::int64_t>(size));
  }
  id_ = -1;
}

void SegmentSeries::Failed(std::int64_t steadyMs) { retrySteadyMs_ = steadyMs + kRetryMs; }

}  // namespace qmr
