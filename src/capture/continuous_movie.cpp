/*
 * Writes the frames handed in into a series of segment files, one recorder run per segment. Each
 * WriteFrame asks the SegmentSeries whether the running segment is due, or sees that the frame
 * size changed, and then closes that segment and begins the next one with this frame. A failed
 * begin is logged once and marked on the series. Segment state changes only under mutex_, so Stop
 * and Pause wait for a frame that is being written.
 */
#include "capture/continuous_movie.h"

#include "base/log_file.h"
#include "storage/event_names.h"
#include "storage/write_failure.h"

namespace qmr {

namespace {

// Bits per second of the uncompressed frames (the compressor's hint), capped.
int RawBitRate(const BitmapInfoHeader& header, int rate) {
  const std::int64_t height = header.height < 0 ? -header.height : header.height;
  const std::int64_t bits = static_cast<std::int64_t>(header.width) * height * 24 * rate;
  return static_cast<int>(bits > 0x7FFFFFFF ? 0x7FFFFFFF : bits);
}

}  // namespace

ContinuousMovie::~ContinuousMovie() { Stop(); }

bool ContinuousMovie::Start(const ContinuousSetup& setup) {
  if (setup.handler == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Ends a segment left from an earlier run before series_ is replaced, so that its end is
  // recorded on the old series.
  CloseLocked(NowMs());
  series_ = SegmentSeries(setup);
  failing_ = false;
  motionFiles_.store(setup.motionFiles);
  active_.store(true);
  return true;
}

void ContinuousMovie::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Cleared before closing, so a WriteFrame that gets the lock after this sees it false under the
  // lock and writes nothing.
  active_.store(false);
  CloseLocked(NowMs());
}

void ContinuousMovie::Pause() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked(NowMs());
}

void ContinuousMovie::CloseLocked(std::int64_t wallMs) {
  if (!series_.SegmentOpen()) return;
  recorder_.Stop();
  series_.Ended(wallMs);
}

bool ContinuousMovie::BeginLocked(const BitmapInfoHeader& header, int frameRate,
                                  std::int64_t steadyMs, std::int64_t wallMs) {
  std::string problem;
  const std::string path = series_.PathFor(wallMs, problem);
  const ContinuousSetup& setup = series_.Setup();
  // Quality 0..100 becomes 0..10000 for the recorder: 75 gives 7500, and 150 gives 10000.
  const int quality = (setup.quality < 0 ? 0 : setup.quality > 100 ? 100 : setup.quality) * 100;
  const int rate = frameRate < 1 ? 1 : frameRate;
  if (path.empty() ||
      !recorder_.Start(path, setup.handler, quality, header, rate, RawBitRate(header, rate))) {
    if (problem.empty()) problem = recorder_.Message();
    // Logged only on the first failure of a run of failures; the next success logs where the
    // recording goes on.
    if (!failing_) {
      LogFile::Write("The round-the-clock recording of camera " + setup.camera +
                     " could not go on: " + problem + "; it is tried again every few seconds");
    }
    failing_ = true;
    series_.Failed(steadyMs);
    return false;
  }
  if (failing_) {
    LogFile::Write("The round-the-clock recording of camera " + setup.camera + " goes on in " +
                   path);
  }
  failing_ = false;
  format_ = header;
  ++segments_;
  series_.Began(path, wallMs, steadyMs);
  return true;
}

bool ContinuousMovie::WriteFrame(const std::uint8_t* pixels, std::size_t size,
                                 const BitmapInfoHeader& header, int frameRate,
                                 const std::string& stampText, std::int64_t steadyMs,
                                 std::int64_t wallMs) {
  // Checked once without the lock to skip the wait cheaply, and again under it because Stop may
  // have run in between.
  if (!active_.load() || pixels == nullptr) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!active_.load()) return false;
  const bool resized = series_.SegmentOpen() &&
                       (header.width != format_.width || header.height != format_.height);
  if (series_.Due(steadyMs) || resized) {
    // The segment ends where this frame begins the next one.
    CloseLocked(wallMs);
    if (!BeginLocked(header, frameRate, steadyMs, wallMs)) return false;
  }
  // A frame that arrives while no segment is open is dropped and not counted.
  if (!series_.SegmentOpen()) return false;
  if (recorder_.WriteFrameAt(pixels, size, stampText, steadyMs)) {
    ++frames_;
    return true;
  }
  if (recorder_.Failed() == MovieRecorder::Failure::kWrite) {
    // A full disk: the segment is closed with what it holds, and the
    // recording tries again later (the storage keeper may make room).
    const std::string message = recorder_.Message();
    series_.Ended(wallMs);
    series_.Failed(steadyMs);
    ReportWriteFailure(message, message);
  }
  return false;
}

std::string ContinuousMovie::SegmentPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return series_.SegmentOpen() ? series_.Path() : std::string();
}

std::uint32_t ContinuousMovie::Segments() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return segments_;
}

std::uint64_t ContinuousMovie::FramesWritten() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

}  // namespace qmr
