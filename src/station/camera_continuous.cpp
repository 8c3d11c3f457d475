// The round-the-clock recording of a camera: started from the camera's
// stored keys when it starts (and again when a dialog changes them), each
// segment recorded in the event index as it begins and ends.
#include <memory>

#include "base/app_context.h"
#include "base/log_file.h"
#include "capture/camera_entry.h"
#include "capture/capture_device.h"
#include "config/camera_settings.h"
#include "config/ini_file.h"
#include "config/settings.h"
#include "station/camera.h"
#include "storage/event_index.h"

namespace qmr {

bool Camera::ApplyContinuous() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!device_) return false;
  const CameraSettings stored = CameraSettings::Read(context_.SettingsFile(), entry_.name);
  if (!stored.continuous) {
    if (device_->ContinuousRecording()) {
      device_->StopContinuous();
      LogFile::Write("Camera " + entry_.name + ": round-the-clock recording stopped");
    }
    return true;
  }
  const Settings settings = context_.Settings().Get();
  ContinuousSetup setup;
  setup.folder = settings.aviDir;
  setup.camera = entry_.name;
  setup.segmentSeconds = stored.SegmentLengthSeconds();
  setup.handler = settings.fccHandler;
  setup.quality = settings.quality;
  setup.motionFiles = stored.motionFiles;
  // Called on the frame thread or the packet reader, never under the
  // camera's lock; the index has a lock of its own.
  AppContext* context = &context_;
  const std::string name = entry_.name;
  setup.started = [context, name](const std::string& path, std::int64_t startMs) {
    EventIndex* events = context->Events();
    return events ? events->RecordingStarted(name, EventKind::Continuous, path, startMs)
                  : std::int64_t{-1};
  };
  setup.ended = [context](std::int64_t id, const std::string& /*path*/, std::int64_t endMs,
                          std::int64_t size) {
    EventIndex* events = context->Events();
    if (events && id >= 0) events->RecordingEnded(id, endMs, size);
  };
  std::string problem;
  if (!device_->StartContinuous(setup, settings.keepSource, problem)) {
    LogFile::Write("Camera " + entry_.name + ": round-the-clock recording cannot run: " + problem);
    return false;
  }
  LogFile::Writef("Camera %s: round-the-clock recording in segments of %d seconds",
                  entry_.name.c_str(), setup.segmentSeconds);
  return true;
}

bool Camera::IsRecordingContinuously() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return device_ && device_->ContinuousRecording();
}

}  // namespace qmr
