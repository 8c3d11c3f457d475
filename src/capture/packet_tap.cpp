/*
 * Takes a camera's coded packets as a PacketSink and, under one mutex, feeds them to a motion
 * recorder, a manual recorder and a continuous copy, with a local-time stamp for each packet.
 * OnStreamFormat stores the format and restarts an armed manual recording. OnStreamLost closes
 * whatever runs and empties the pre-event buffer, whose packets StartMotion writes first into a
 * new motion file. The packet count, the last arrival time, connected_ and the on flags are
 * atomics, read without the lock.
 */
#include "capture/packet_tap.h"

#include "base/log_file.h"
#include "base/process.h"
#include "storage/event_names.h"
#include "storage/write_failure.h"

namespace qmr {

PacketTap::PacketTap(std::string cameraName) : name_(std::move(cameraName)) {}

// Recorders are stopped under the lock, so no packet is written while they close.
PacketTap::~PacketTap() {
  std::lock_guard<std::mutex> lock(mutex_);
  motion_.Stop();
  manual_.Stop();
  continuous_.Stop();
}

CodedVideoFormat PacketTap::Format() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return format_;
}

bool PacketTap::CanCopy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !formatKnown_ || PacketRecorder::CanStore(format_);
}

void PacketTap::OnStreamFormat(const CodedVideoFormat& format) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Recordings of another format cannot go on in the same file (a camera
  // reconfigured to another size); OnStreamLost closed them already when
  // the connection was lost before.
  if (formatKnown_ && !(format == format_)) {
    if (motion_.IsRecording()) {
      lastMotionPath_ = motion_.Path();
      motion_.Stop();
    }
    if (manual_.IsRecording()) manual_.Stop();
    continuous_.Break(NowMs());
  }
  format_ = format;
  formatKnown_ = true;
  preBuffer_.SetFormat(format);
  connected_.store(true);
  // An armed manual recording gets a new file from manualName_ here, also after a reconnection,
  // but not after a write failure, which set manualFailed_.
  if (manualOn_.load() && !manual_.IsRecording() && !manualFailed_) {
    std::string problem;
    if (!StartManualLocked(problem)) LogFile::Write(problem);
  }
}

// Only a write failure sets failedFlag and is reported; other failures of WritePacket pass
// silently.
void PacketTap::WriteLocked(PacketRecorder& recorder, const CodedPacket& packet,
                            const std::string& stamp, bool& failedFlag) {
  if (!recorder.IsRecording()) return;
  if (recorder.WritePacket(packet, stamp)) return;
  if (recorder.Failed() == PacketRecorder::Failure::kWrite) {
    failedFlag = true;
    const std::string message = recorder.Message();
    ReportWriteFailure(message, message);
  }
}

void PacketTap::OnPacket(const CodedPacket& packet) {
  // Counted before the lock and before the format check, so Packets() and LastPacketMs() see every
  // packet.
  packets_.fetch_add(1);
  lastPacketMs_.store(packet.arrivalMs);
  std::lock_guard<std::mutex> lock(mutex_);
  if (!formatKnown_) return;
  const bool recording =
      motion_.IsRecording() || manual_.IsRecording() || continuous_.Active();
  // With no pre-capture and nothing recording, the stamp is not even formatted.
  if (preSeconds_ < 0 && !recording) return;
  const std::string stamp = FormatStampText(GetLocalTime());
  // While motion records, packets go straight to its file instead of the pre-event buffer.
  if (preSeconds_ >= 0 && !motion_.IsRecording()) preBuffer_.Add(packet, stamp);
  if (motion_.IsRecording()) {
    WriteLocked(motion_, packet, stamp, motionFailed_);
    // A failed write may leave the recorder stopped; its path is kept for StopMotion.
    if (!motion_.IsRecording()) lastMotionPath_ = motion_.Path();
  }
  WriteLocked(manual_, packet, stamp, manualFailed_);
  continuous_.OnPacket(packet, format_, stamp, NowMs());
}

void PacketTap::OnStreamLost(StreamFailure /*failure*/, const std::string& /*reason*/) {
  connected_.store(false);
  std::lock_guard<std::mutex> lock(mutex_);
  // Whatever runs is closed cleanly: the file plays up to the loss.
  if (motion_.IsRecording()) {
    lastMotionPath_ = motion_.Path();
    motion_.Stop();
  }
  if (manual_.IsRecording()) manual_.Stop();
  continuous_.Break(NowMs());
  // The seconds before a later event must not reach across the gap.
  preBuffer_.Clear();
}

// A negative value turns pre-capture off and empties the buffer; OnPacket then keeps nothing.
void PacketTap::SetPreCapture(int seconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (seconds < 0) {
    preSeconds_ = -1;
    preBuffer_.Clear();
    return;
  }
  preSeconds_ = seconds;
  preBuffer_.Configure(seconds);
}

std::size_t PacketTap::PreCaptureBytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return preBuffer_.Bytes();
}

bool PacketTap::StartMotion(const std::string& path, std::string& problem) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Already recording: true, and path is ignored.
  if (motion_.IsRecording()) return true;
  if (!formatKnown_ || !connected_.load()) {
    problem = "the camera's stream has not been reached";
    return false;
  }
  if (!motion_.Start(path, format_)) {
    problem = motion_.Message();
    return false;
  }
  motionFailed_ = false;
  // The kept seconds go in first, so the file starts before the event.
  preBuffer_.WriteTo(motion_);
  return true;
}

bool PacketTap::MotionRecording() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return motion_.IsRecording();
}

std::string PacketTap::MotionPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return motion_.IsRecording() ? motion_.Path() : std::string();
}

std::string PacketTap::StopMotion() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Without a running recording, the path of one closed by a loss or a write failure is returned;
  // either way the path is then forgotten.
  std::string kept = motion_.IsRecording() ? motion_.Path() : lastMotionPath_;
  motion_.Stop();
  lastMotionPath_.clear();
  return kept;
}

void PacketTap::DiscardMotion() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (motion_.IsRecording()) motion_.Discard();
  // Forgetting the path keeps a file closed by a loss from being returned by a later StopMotion.
  lastMotionPath_.clear();
}

// The caller holds mutex_. The name function is asked for each new part; an empty name or no
// function fails.
bool PacketTap::StartManualLocked(std::string& problem) {
  const std::string path = manualName_ ? manualName_() : std::string();
  if (path.empty()) {
    problem = "No file for the recording of camera " + name_;
    return false;
  }
  if (!manual_.Start(path, format_)) {
    problem = manual_.Message();
    return false;
  }
  return true;
}

bool PacketTap::StartManual(std::function<std::string()> nextName, std::string& problem) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Any running manual recording is closed first.
  manual_.Stop();
  manualName_ = std::move(nextName);
  manualFailed_ = false;
  // Without a reached stream the recording is only armed; OnStreamFormat starts it.
  if (formatKnown_ && connected_.load()) {
    if (!StartManualLocked(problem)) {
      // On failure the name function is dropped and manualOn_ stays as it was.
      manualName_ = nullptr;
      return false;
    }
  }
  manualOn_.store(true);
  return true;
}

void PacketTap::StopManual() {
  std::lock_guard<std::mutex> lock(mutex_);
  manualOn_.store(false);
  manual_.Stop();
  manualName_ = nullptr;
}

std::string PacketTap::ManualPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return manual_.Path();
}

void PacketTap::StartContinuous(const ContinuousSetup& setup) {
  std::lock_guard<std::mutex> lock(mutex_);
  continuous_.Start(setup);
  continuousOn_.store(true);
}

void PacketTap::StopContinuous() {
  std::lock_guard<std::mutex> lock(mutex_);
  continuousOn_.store(false);
  continuous_.Stop();
}

void PacketTap::PauseContinuous() {
  std::lock_guard<std::mutex> lock(mutex_);
  // continuousOn_ stays set, unlike in StopContinuous.
  continuous_.Break(NowMs());
}

std::string PacketTap::ContinuousPath() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return continuous_.SegmentPath();
}

std::uint32_t PacketTap::ContinuousSegments() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return continuous_.Segments();
}

std::uint64_t PacketTap::ContinuousPackets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return continuous_.PacketsWritten();
}

}  // namespace qmr
