// The round-the-clock recording of a capture device: compressed frames on
// the frame thread (ContinuousMovie) or the camera's own packets on the
// packet reader (the tap's ContinuousCopy).
#include "capture/capture_device.h"
#include "capture/packet_tap.h"

namespace qmr {

bool CaptureDevice::StartContinuous(const ContinuousSetup& setup, bool byCopy,
                                    std::string& problem) {
  if (setup.folder.empty()) {
    problem = "No folder is set for recordings";
    return false;
  }
  if (byCopy && tap_ && tap_->CanCopy()) {
    continuous_.Stop();
    copyMarksMotion_.store(!setup.motionFiles);
    tap_->StartContinuous(setup);
    return true;
  }
  if (setup.handler == 0) {
    problem = "In order to save AVI file, please choose a compress codec first!";
    return false;
  }
  if (tap_) tap_->StopContinuous();
  return continuous_.Start(setup);
}

void CaptureDevice::StopContinuous() {
  continuous_.Stop();
  if (tap_) tap_->StopContinuous();
}

bool CaptureDevice::ContinuousRecording() const {
  return continuous_.Active() || (tap_ && tap_->ContinuousRecording());
}

bool CaptureDevice::ContinuousMarksMotion() const {
  if (continuous_.Active()) return !continuous_.MotionFiles();
  return tap_ && tap_->ContinuousRecording() && copyMarksMotion_.load();
}

std::string CaptureDevice::ContinuousPath() const {
  if (continuous_.Active()) return continuous_.SegmentPath();
  return tap_ ? tap_->ContinuousPath() : std::string();
}

}  // namespace qmr
