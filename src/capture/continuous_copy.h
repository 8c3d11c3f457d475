// The round-the-clock recording of a network camera whose own packets are
// kept: the packet reader hands it every packet, and a new segment begins
// at the first key frame once the running one is due, so every segment
// starts with a key frame and plays on its own, and every packet lands in
// exactly one segment. A lost connection closes the running segment; the
// first key frame after the camera is back begins the next. The owner (the
// packet tap) calls it under its lock.
#pragma once

#include <cstdint>
#include <string>

#include "capture/segment_series.h"
#include "recording/coded_video.h"
#include "recording/packet_recorder.h"

namespace qmr {

class ContinuousCopy {
 public:
  ContinuousCopy() = default;
  ~ContinuousCopy() { Stop(); }
  ContinuousCopy(const ContinuousCopy&) = delete;
  ContinuousCopy& operator=(const ContinuousCopy&) = delete;

  void Start(const ContinuousSetup& setup);
  // Closes the running segment and disarms.
  void Stop();
  bool Active() const { return active_; }
  // One packet of a stream of `format` with its stamp text; wallMs is the
  // time of its arrival on the clock of the names.
  void OnPacket(const CodedPacket& packet, const CodedVideoFormat& format,
                const std::string& stampText, std::int64_t wallMs);
  // The stream was lost or changed its format: the running segment ends.
  void Break(std::int64_t wallMs);

  std::string SegmentPath() const;
  std::uint32_t Segments() const { return segments_; }
  std::uint64_t PacketsWritten() const { return packets_; }

 private:
  bool active_ = false;
  SegmentSeries series_;
  PacketRecorder recorder_;
  std::uint32_t segments_ = 0;
  std::uint64_t packets_ = 0;
  bool failing_ = false;
};

}  // namespace qmr
