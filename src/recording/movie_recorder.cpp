/*
 * Runs one recording through a VideoCompressor and an AviWriter under a single mutex. Start opens
 * the compressor, starts its sequence, opens the file and creates its streams, and on a failure
 * undoes the steps already taken. Frames either go through WriteFrameLocked, which compresses
 * them, or straight to WriteEncodedLocked; the ...At calls first ask PlaceLocked for a position
 * from the frame's time. Every public method takes the mutex and calls the Locked helpers, which
 * must only run with it held.
 */
#include "recording/movie_recorder.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/log_file.h"

namespace qmr {

MovieRecorder::~MovieRecorder() { Stop(); }

// Records the failure and builds its message; it returns true only for kNone, so Start can end
// with return Fail(...).
bool MovieRecorder::Fail(Failure failure, const std::string& path) {
  failure_ = failure;
  switch (failure) {
    case Failure::kNone:
      message_.clear();
      break;
    case Failure::kNoCompressor:
      message_ = kNoCompressorText;
      break;
    case Failure::kFile: {
      // The first snprintf only measures the text; the string is then sized to it and the second
      // call fills it, with size()+1 leaving room for the terminating NUL. A negative length
      // leaves the message empty.
      const int n = std::snprintf(nullptr, 0, kFileTextFormat, path.c_str());
      message_.assign(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
      std::snprintf(message_.data(), message_.size() + 1, kFileTextFormat, path.c_str());
      break;
    }
    // Reads the writer's error, which is why WriteEncodedLocked calls Fail before StopLocked
    // closes the writer.
    case Failure::kWrite:
      message_ = "The recording " + path + " was stopped: it could not be written (" +
                 std::strerror(writer_.WriteError()) + ")";
      break;
    case Failure::kNoFileName:
    case Failure::kCompressor:
    case Failure::kStreams:
      message_ = kCompressorText;
      break;
  }
  return failure == Failure::kNone;
}

bool MovieRecorder::Start(const std::string& path, std::uint32_t handler, int quality,
                          const BitmapInfoHeader& format, int frameRate, int bitRate) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A running recording is finished first, and path_ is cleared so Path() reads "" if this Start
  // fails.
  StopLocked();
  path_.clear();
  Fail(Failure::kNone, path);
  if (handler == 0) return Fail(Failure::kNoCompressor, path);
  if (path.empty()) return Fail(Failure::kNoFileName, path);
  // A format without a usable rate (below one frame a second) is taken as 1.
  const auto rate = static_cast<std::uint32_t>(frameRate >= 1 ? frameRate : 1);
  if (!compressor_.Open(handler, format, quality, bitRate, static_cast<int>(rate)))
    return Fail(Failure::kCompressor, path);
  if (!compressor_.StartSequence()) {
    compressor_.EndSequence();
    return Fail(Failure::kCompressor, path);
  }
  if (!writer_.Open(path)) {
    compressor_.EndSequence();
    return Fail(Failure::kFile, path);
  }
  // The writer's error is read before Close, then the half-made file is closed and removed so a
  // failed Start leaves no file.
  if (!writer_.CreateStreams(compressor_.OutputFormat(), handler, rate, quality)) {
    const int error = writer_.WriteError();
    writer_.Close();
    ::unlink(path.c_str());
    compressor_.EndSequence();
    Fail(Failure::kStreams, path);
    // A full disk says so in the log rather than blame the compressor.
    if (error != 0)
      message_ += std::string(": the file could not be written (") + std::strerror(error) + ")";
    return false;
  }
  // The compressor's input format gives format_.sizeImage, the smallest buffer the sized
  // WriteFrame calls accept.
  format_ = compressor_.InputFormat();
  path_ = path;
  rate_ = rate;
  // Each recording starts unanchored, and the counters for the log and for
  // EmptyPositions/FramesLeftOut start at zero.
  anchored_ = false;
  originMs_ = 0;
  emptyPositions_ = 0;
  leftOut_ = 0;
  recording_ = true;
  return true;
}

bool MovieRecorder::WriteFrame(const std::uint8_t* pixels, const std::string& stampText) {
  std::lock_guard<std::mutex> lock(mutex_);
  return WriteFrameLocked(pixels, stampText);
}

bool MovieRecorder::WriteFrame(const std::uint8_t* pixels, std::size_t size,
                               const std::string& stampText) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (size < format_.sizeImage) return false;
  return WriteFrameLocked(pixels, stampText);
}

bool MovieRecorder::WriteCompressedFrame(const std::uint8_t* data, std::int32_t size, bool key,
                                         const std::string& stampText) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!recording_.load() || data == nullptr || size <= 0) return false;
  return WriteEncodedLocked(data, size, key, stampText);
}

bool MovieRecorder::WriteFrameAt(const std::uint8_t* pixels, std::size_t size,
                                 const std::string& stampText, std::int64_t timeMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!recording_.load() || pixels == nullptr || size < format_.sizeImage) return false;
  // Placement comes before compression, so a frame that is left out is never compressed.
  const std::int64_t position = PlaceLocked(timeMs);
  if (position < 0) return false;
  return WriteFrameLocked(pixels, stampText, position);
}

bool MovieRecorder::WriteCompressedFrameAt(const std::uint8_t* data, std::int32_t size, bool key,
                                           const std::string& stampText, std::int64_t timeMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!recording_.load() || data == nullptr || size <= 0) return false;
  const std::int64_t position = PlaceLocked(timeMs);
  if (position < 0) return false;
  return WriteEncodedLocked(data, size, key, stampText, position);
}

// next is the count of frames written so far. Example at rate 10 (frameMs 100): the first frame,
// at 5000 ms with next 0, sets origin 5000 and takes position 0. A frame at 5230 with next 1 gives
// ideal 2.3, position 2 and one empty position. At 5140 with next 2, ideal 1.4 is less than a
// frame time early, so it takes position 2. At 5080 with next 2, ideal 0.8 is left out.
std::int64_t MovieRecorder::PlaceLocked(std::int64_t timeMs) {
  const std::int64_t next = writer_.VideoCount();
  const double frameMs = 1000.0 / rate_;
  if (!anchored_) {
    anchored_ = true;
    // Anchoring at next rather than at 0 lets timed frames follow any frames already written.
    originMs_ = timeMs - static_cast<std::int64_t>(std::llround(static_cast<double>(next) * frameMs));
    return next;
  }
  const double ideal = static_cast<double>(timeMs - originMs_) / frameMs;
  // The clock was set (or summer time began or ended): no hour of still
  // picture, no recording that drops everything; the count starts afresh.
  if (ideal < static_cast<double>(next) - 1000.0 / frameMs ||
      ideal > static_cast<double>(next) + 60000.0 / frameMs) {
    // The window is one second of frames back and one minute forward: at rate 10, an ideal below
    // next minus 10 or above next plus 600 re-anchors, and the frame takes next.
    originMs_ = timeMs - static_cast<std::int64_t>(std::llround(static_cast<double>(next) * frameMs));
    return next;
  }
  auto position = static_cast<std::int64_t>(std::llround(ideal));
  if (position < next) {
    // Less than a frame time early (jitter): the next position. Earlier: the
    // camera runs faster than the recording's rate, and every so many frames
    // one is left out.
    if (ideal <= static_cast<double>(next) - 1.0) {
      ++leftOut_;
      return -1;
    }
    position = next;
  }
  // Positions jumped over are counted for the line StopLocked logs.
  emptyPositions_ += static_cast<std::uint32_t>(position - next);
  return position;
}

// Position -1 appends with WriteVideo/WriteText; any other value writes at that position. Only a
// failure that leaves a write error ends the recording; any other failure just returns false.
bool MovieRecorder::WriteEncodedLocked(const std::uint8_t* data, std::int32_t size, bool key,
                                       const std::string& stampText, std::int64_t position) {
  // The stamp follows only a frame that was written, so stamps and frames
  // stay paired.
  if (position >= 0) {
    const auto at = static_cast<std::uint32_t>(position);
    if (writer_.WriteVideoAt(at, data, size, key) && writer_.WriteTextAt(at, stampText))
      return true;
  } else if (writer_.WriteVideo(data, size, key) && writer_.WriteText(stampText)) {
    return true;
  }
  if (writer_.WriteError() != 0) {
    Fail(Failure::kWrite, path_);
    StopLocked();
  }
  return false;
}

bool MovieRecorder::WriteFrameLocked(const std::uint8_t* pixels, const std::string& stampText,
                                     std::int64_t position) {
  if (!recording_.load() || pixels == nullptr) return false;
  const std::uint8_t* data = nullptr;
  bool key = false;
  // The size starts at a quarter more than a raw frame, computed in 64 bits, and is passed by
  // pointer to CompressFrame; afterwards it is the size that is written. Example: sizeImage 921600
  // gives 1152000.
  auto size = static_cast<std::int32_t>(std::uint64_t{format_.sizeImage} * 10 / 8);
  // A frame that cannot be compressed returns false and leaves the recording running.
  if (!compressor_.CompressFrame(pixels, &data, &key, &size)) return false;
  return WriteEncodedLocked(data, size, key, stampText, position);
}

// Logs while the writer is still open, so VideoCount is read before Close, and only when placement
// left positions empty or frames out.
void MovieRecorder::StopLocked() {
  if (!recording_.load()) return;
  recording_ = false;
  if (emptyPositions_ > 0 || leftOut_ > 0) {
    LogFile::Writef(
        "The recording %s kept real time: %u of its %u frame times hold the picture before "
        "them (frames that did not arrive or were not compressed in time), %u frames came "
        "early and were left out",
        path_.c_str(), emptyPositions_, writer_.VideoCount(), leftOut_);
  }
  writer_.Close();
  compressor_.EndSequence();
}

bool MovieRecorder::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  StopLocked();
  return true;
}

// path_ survives Stop, so Discard after Stop still deletes the finished file; clearing it makes
// Path() read "".
void MovieRecorder::Discard() {
  std::lock_guard<std::mutex> lock(mutex_);
  StopLocked();
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

std::string MovieRecorder::Path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

std::uint32_t MovieRecorder::Handler() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return recording_.load() ? compressor_.Handler() : 0;
}

std::uint32_t MovieRecorder::EmptyPositions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return emptyPositions_;
}

std::uint32_t MovieRecorder::FramesLeftOut() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return leftOut_;
}

std::uint32_t MovieRecorder::FramesWritten() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return writer_.VideoCount();
}

}  // namespace qmr
