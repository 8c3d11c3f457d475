// The round-the-clock recording of a camera whose pictures are compressed
// by the program: the frame thread hands it every whole frame, and it
// writes the frame into the running segment, first closing that segment
// and opening the next when the segment is due (or the frame's size
// changed). Each segment is an ordinary crash-safe recording placed by
// time, so it plays in real time. Start and Stop come from other threads;
// a frame in progress finishes before a segment is closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "capture/segment_series.h"
#include "recording/bitmap_info.h"
#include "recording/movie_recorder.h"

namespace qmr {

class ContinuousMovie {
 public:
  ContinuousMovie() = default;
  ~ContinuousMovie();
  ContinuousMovie(const ContinuousMovie&) = delete;
  ContinuousMovie& operator=(const ContinuousMovie&) = delete;

  // Arms the recording: the next frame opens the first segment. False when
  // no compressor is named.
  bool Start(const ContinuousSetup& setup);
  // Closes the running segment and disarms.
  void Stop();
  // Closes the running segment but stays armed (the camera stops for a
  // new format; its next frame begins a new segment).
  void Pause();
  bool Active() const { return active_.load(); }
  bool MotionFiles() const { return motionFiles_.load(); }

  // One whole frame (bottom-up 24-bit of header's size), its stamp text,
  // and its times: steady milliseconds (placement, segment ends) and
  // milliseconds since the epoch (names, event times). False when it was
  // not written.
  bool WriteFrame(const std::uint8_t* pixels, std::size_t size, const BitmapInfoHeader& header,
                  int frameRate, const std::string& stampText, std::int64_t steadyMs,
                  std::int64_t wallMs);

  // The running segment's file ("" when none), segments begun, frames
  // written into all of them.
  std::string SegmentPath() const;
  std::uint32_t Segments() const;
  std::uint64_t FramesWritten() const;

 private:
  bool BeginLocked(const BitmapInfoHeader& header, int frameRate, std::int64_t steadyMs,
                   std::int64_t wallMs);
  void CloseLocked(std::int64_t wallMs);

  mutable std::mutex mutex_;
  std::atomic<bool> active_{false};
  std::atomic<bool> motionFiles_{false};
  SegmentSeries series_;
  MovieRecorder recorder_;
  BitmapInfoHeader format_;
  std::uint32_t segments_ = 0;
  std::uint64_t frames_ = 0;
  bool failing_ = false;  // the last try to begin a segment failed (logged once)
};

}  // namespace qmr
