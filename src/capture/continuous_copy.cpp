/*
 * Writes a camera's own coded packets into the segments of a round-the-clock recording. OnPacket
 * begins each new segment only on a key frame once the series says one is due, after closing the
 * running one through Break. A failed start is logged once and marked in the series, and a later
 * success logs that the recording goes on.
 */
#include "capture/continuous_copy.h"

#include "base/log_file.h"
#include "storage/event_names.h"
#include "storage/write_failure.h"

namespace qmr {

void ContinuousCopy::Start(const ContinuousSetup& setup) {
  // Closes any open segment first, so starting again over a running series ends its file before
  // the new setup replaces it.
  Break(NowMs());
  series_ = SegmentSeries(setup);
  failing_ = false;
  active_ = true;
}

void ContinuousCopy::Stop() {
  Break(NowMs());
  active_ = false;
}

void ContinuousCopy::Break(std::int64_t wallMs) {
  // With no open segment this does nothing, so calling Stop or Start twice is harmless.
  if (!series_.SegmentOpen()) return;
  recorder_.Stop();
  series_.Ended(wallMs);
}

std::string ContinuousCopy::SegmentPath() const {
  return series_.SegmentOpen() ? series_.Path() : std::string();
}

void ContinuousCopy::OnPacket(const CodedPacket& packet, const CodedVideoFormat& format,
                              const std::string& stampText, std::int64_t wallMs) {
  if (!active_) return;
  // Only a key frame can begin a segment: until one comes, the running
  // segment takes the packets even past its end.
  if (packet.key && series_.Due(packet.arrivalMs)) {
    Break(wallMs);
    std::string problem;
    const std::string path = series_.PathFor(wallMs, problem);
    if (path.empty() || !recorder_.Start(path, format)) {
      if (problem.empty()) problem = recorder_.Message();
      // Logs only the first failure in a row, not every retry.
      if (!failing_) {
        LogFile::Write("The round-the-clock recording of camera " + series_.Setup().camera +
                       " could not go on: " + problem + "; it is tried again every few seconds");
      }
      failing_ = true;
      series_.Failed(packet.arrivalMs);
      return;
    }
    if (failing_) {
      LogFile::Write("The round-the-clock recording of camera " + series_.Setup().camera +
                     " goes on in " + path);
    }
    failing_ = false;
    ++segments_;
    series_.Began(path, wallMs, packet.arrivalMs);
  }
  if (!series_.SegmentOpen()) return;
  if (recorder_.WritePacket(packet, stampText)) {
    ++packets_;
    return;
  }
  // Only a write failure ends the segment and is reported; other failures leave it open and drop
  // just this packet.
  if (recorder_.Failed() == PacketRecorder::Failure::kWrite) {
    const std::string message = recorder_.Message();
    series_.Ended(wallMs);
    series_.Failed(packet.arrivalMs);
    ReportWriteFailure(message, message);
  }
}

}  // namespace qmr
