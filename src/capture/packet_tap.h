// Where a network camera's own packets go while it runs: the seconds before
// a motion event (kept from a key frame on) and the recordings by copy, one
// for motion and one by hand. The packets come on the reading thread (the
// main stream's PacketSource, or the decoding StreamSource of a camera with
// one stream); the recordings are started and stopped from the detector's
// and the window's threads. A lost connection closes a running recording
// cleanly; a motion recording starts again (in a new file) when the camera
// is back and motion still goes on, a recording by hand continues in a new
// file named by the function it was started with.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "capture/continuous_copy.h"
#include "capture/packet_sink.h"
#include "recording/packet_pre_event_buffer.h"
#include "recording/packet_recorder.h"

namespace qmr {

class PacketTap : public PacketSink {
 public:
  explicit PacketTap(std::string cameraName);
  ~PacketTap() override;
  PacketTap(const PacketTap&) = delete;
  PacketTap& operator=(const PacketTap&) = delete;

  void OnStreamFormat(const CodedVideoFormat& format) override;
  void OnPacket(const CodedPacket& packet) override;
  void OnStreamLost(StreamFailure failure, const std::string& reason) override;

  // The stream plays (a format came and no loss since).
  bool Connected() const { return connected_.load(); }
  // The format of the stream (empty codec before the first connection).
  CodedVideoFormat Format() const;
  // Whether recordings can copy this stream: true while its format is not
  // known yet (a recording then begins when the camera is reached), false
  // for a codec that cannot be stored (Motion JPEG, ...).
  bool CanCopy() const;
  // Video packets handed on since construction, and the steady-clock time
  // of the last one (0: none yet).
  std::uint64_t Packets() const { return packets_.load(); }
  std::int64_t LastPacketMs() const { return lastPacketMs_.load(); }

  // Seconds kept before an event for the motion recording (0..10), or -1:
  // nothing kept (no motion recording wanted).
  void SetPreCapture(int seconds);
  std::size_t PreCaptureBytes() const;

  // Starts the motion recording into path with the kept packets first.
  // False with problem set when the file cannot be made, or when the
  // camera has not been reached yet.
  bool StartMotion(const std::string& path, std::string& problem);
  bool MotionRecording() const;
  std::string MotionPath() const;
  // Finishes the motion recording; returns the path of the file kept (empty
  // when none ran). A recording closed by a loss in this period is
  // returned too (the newest one).
  std::string StopMotion();
  void DiscardMotion();

  // Starts the recording by hand; nextName gives the file of every part
  // (the first at once; after a reconnection the next). With the stream
  // not reached yet, the recording begins when it is. False with problem
  // set when the first file cannot be made.
  bool StartManual(std::function<std::string()> nextName, std::string& problem);
  void StopManual();
  bool ManualRecording() const { return manualOn_.load(); }
  std::string ManualPath() const;

  // Round-the-clock recording of the packets in segments (continuous_copy.h);
  // it begins at the next key frame. Pausing closes the running segment.
  void StartContinuous(const ContinuousSetup& setup);
  void StopContinuous();
  void PauseContinuous();
  bool ContinuousRecording() const { return continuousOn_.load(); }
  std::string ContinuousPath() const;
  std::uint32_t ContinuousSegments() const;
  std::uint64_t ContinuousPackets() const;

 private:
  bool StartManualLocked(std::string& problem);
  void WriteLocked(PacketRecorder& recorder, const CodedPacket& packet, const std::string& stamp,
                   bool& failedFlag);

  const std::string name_;
  mutable std::mutex mutex_;
  CodedVideoFormat format_;
  bool formatKnown_ = false;
  std::atomic<bool> connected_{false};
  std::atomic<std::uint64_t> packets_{0};
  std::atomic<std::int64_t> lastPacketMs_{0};

  int preSeconds_ = -1;
  PacketPreEventBuffer preBuffer_;

  PacketRecorder motion_;
  std::string lastMotionPath_;
  bool motionFailed_ = false;

  PacketRecorder manual_;
  std::atomic<bool> manualOn_{false};
  std::function<std::string()> manualName_;
  bool manualFailed_ = false;

  ContinuousCopy continuous_;
  std::atomic<bool> continuousOn_{false};
};

}  // namespace qmr
