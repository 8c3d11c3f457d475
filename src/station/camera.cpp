/*
 * Implements Camera's life cycle and commands below the windows. Attach hands a device to the
 * camera, hooks its connection and error callbacks, and wires the one motion detector to it. Start
 * then applies the stored settings, starts capture and brings up packet keeping, round-the-clock
 * recording and detection. Recording by hand goes through SetRecord, which either copies a network
 * camera's packets or opens a compressor on a file name made by RecordingFileName. It keeps one
 * event index row open in recordingEvent_ until EndRecordingEvent closes it. Every public method
 * takes the recursive lock_, so methods can call one another (Start calls Attach, SetDetect calls
 * IsDetecting) while already holding it.
 */
#include "station/camera.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "base/app_context.h"
#include "base/log_file.h"
#include "capture/camera_entry.h"
#include "capture/capture_device.h"
#include "capture/video_frame.h"
#include "config/camera_settings.h"
#include "config/ini_file.h"
#include "config/settings.h"
#include "motion/motion_actions.h"
#include "motion/motion_detector.h"
#include "storage/event_index.h"
#include "storage/event_names.h"
#include "station/camera_streams.h"

namespace qmr {

Camera::Camera(AppContext& context, CameraEntry& entry) : context_(context), entry_(entry) {}

// Stop takes the lock, so the destructor waits for any command still running on another thread.
Camera::~Camera() { Stop(); }

void Camera::EndRecordingEvent() {
  // Does nothing when no row is open, so it can be called on every stop and before every new
  // recording.
  if (recordingEvent_ < 0) return;
  if (EventIndex* events = context_.Events()) {
    std::error_code error;
    const auto size = std::filesystem::file_size(recordingPath_, error);
    // The size is read from the file on disk; when it cannot be read, 0 is stored instead of
    // failing.
    events->RecordingEnded(recordingEvent_, NowMs(), error ? 0 : static_cast<std::int64_t>(size));
  }
  recordingEvent_ = -1;
  recordingPath_.clear();
}

// The caller holds lock_. Detection is stopped and unhooked before the device is destroyed, and
// the detector is destroyed after the device, so the device's threads end while the detector still
// exists.
void Camera::StopLocked() {
  if (detector_) detector_->SetRunning(false);
  if (device_) {
    device_->SetMotionDetector(nullptr);
    device_.reset();
  }
  // The row is closed after the device is destroyed.
  EndRecordingEvent();
  detector_.reset();
  entry_.inUse = false;
}

void Camera::Stop() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  StopLocked();
}

bool Camera::IsRecording() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return device_ && device_->IsRecording();
}

bool Camera::IsDetecting() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return device_ && device_->IsDetecting();
}

bool Camera::IsRunning() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return device_ && device_->IsRunning();
}

std::uint64_t Camera::ProcessedFrames() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return device_ ? device_->ProcessedFrames() : 0;
}

bool Camera::Start(std::unique_ptr<CaptureDevice> device) {
  // A null device is refused before locking; Attach and Start then take the same recursive lock
  // again.
  if (!device) return false;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  Attach(std::move(device));
  return Start();
}

void Camera::Attach(std::unique_ptr<CaptureDevice> device) {
  if (!device) return;
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (device_) {
    // A second start replaces the device; the detector follows it.
    if (detector_) detector_->SetRunning(false);
    device_->SetMotionDetector(nullptr);
    device_.reset();
  }
  device_ = std::move(device);
  device_->SetConnectionListener(
      [this](bool up, const std::string& reason) { OnConnection(up, reason); });
  device_->SetErrorReporter([this](const std::string& text) {
    // Called on the thread that runs SetRecord, within it.
    Report(text, interactiveRecord_.load());
  });
  // The detector is made only with the first device; later devices get the same one through
  // SetDevice, so its zones carry over a replacement.
  if (!detector_) {
    detector_ = std::make_unique<CameraMotionDetector>(context_, entry_, *device_);
  }
  detector_->SetDevice(device_.get());
  device_->SetMotionDetector(detector_.get());
}

bool Camera::Start() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!device_) return false;
  // A camera with no keys in its settings section gets only the zone defaults; any keys at all
  // mean a stored setup to apply.
  if (context_.SettingsFile().GetKeyCount(entry_.name) > 0) {
    ApplyStoredSettings();
  } else {
    detector_->LoadZoneSettings(context_.SettingsFile());  // a new camera's defaults
  }

  if (!device_->Start()) return false;
  // inUse is set only once capture has started.
  entry_.inUse = true;
  // Packet keeping comes before continuous recording and detection, so motion recordings have the
  // earlier packets from the start.
  KeepPacketsForMotion();
  ApplyContinuous();
  if (context_.Settings().Get().detect) SetDetect(true);
  return true;
}

void Camera::ApplyStoredSettings() {
  const IniFile& ini = context_.SettingsFile();
  const CameraSettings stored = CameraSettings::Read(ini, entry_.name);

  for (int i = 0; i < CameraSettings::kPropertyCount; ++i) {
    // -1 marks a property not stored; the device keeps its own value for it.
    if (stored.properties[i] != -1) device_->SetProperty(i, stored.properties[i], 0);
  }

  // A missing size or rate means the camera's own: a section written by
  // another dialog (zones only) must not shrink a camera to the defaults.
  BitmapInfoHeader header;
  int currentRate = 0;
  if (!stored.hasSize) {
    device_->SetFormat(nullptr, stored.hasRate ? stored.frameRate : 0);
  } else if (device_->GetFormat(header, currentRate)) {
    header.width = stored.imageWidth;
    header.height = stored.imageHeight;
    header.sizeImage = static_cast<std::uint32_t>(stored.imageWidth) *
                       static_cast<std::uint32_t>(stored.imageHeight) * 3;
    // Without a stored rate, the device's current rate is kept.
    device_->SetFormat(&header, stored.hasRate ? stored.frameRate : currentRate);
  }

  device_->Preview().SetShowTimeStamp(stored.previewTime);
  device_->Preview().SetTextColour(
      Rgb{stored.timeColour[0], stored.timeColour[1], stored.timeColour[2]});

  // The stored zones replace whatever an earlier start loaded (the zone
  // lists are appended to when read).
  detector_->ClearZones();
  detector_->LoadZoneSettings(ini);
}

void Camera::ReloadZones() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!detector_) return;
  detector_->ClearZones();
  detector_->LoadZoneSettings(context_.SettingsFile());
}

void Camera::Report(const std::string& text, bool interactive) {
  // Interactive failures go to the user; the others, such as those of the scheduler, go only to
  // the log.
  if (interactive) {
    context_.ShowError(text);
  } else {
    LogFile::Write(text);
  }
}

std::string Camera::RecordingFileName(const std::string& folderPath, const std::string& name,
                                      const SystemTime& now, std::string& problem) {
  std::string folder = folderPath;
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error) && !CreateFolderPath(folder)) {
    problem = "The directory " + folder + " for saving AVI files can not be created";
    return std::string();
  }
  // A trailing separator is dropped, so that folder and name are joined by exactly one.
  if (!folder.empty() && folder.back() == kPathSeparator) folder.pop_back();

  char stamp[64];
  // The stamp starts with a space and runs from year to second, so files of one camera sort by
  // start time.
  std::snprintf(stamp, sizeof stamp, " %04d-%02d-%02d-%02d-%02d-%02d", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  const std::string base = folder + kPathSeparator + name + stamp;
  std::string fileName = base + ".avi";
  // Two recordings started within the same second would share the name; the
  // later one gets a number instead of wiping out the earlier file.
  for (int n = 2; std::filesystem::exists(fileName, error) && n < 100; ++n) {
    // The numbers run from 2 to 99.
    fileName = base + " (" + std::to_string(n) + ").avi";
  }

  // Try the name before the compressor is set up.
  if (std::FILE* probe = std::fopen(fileName.c_str(), "wb")) {
    // The probe file is removed at once; only the check that the name can be created is kept.
    std::fclose(probe);
    std::remove(fileName.c_str());
  } else {
    // errno is copied before the string building below can change it.
    const int code = errno;
    problem = "Failed to create AVI file " + fileName + ", error: " + std::strerror(code);
    return std::string();
  }
  return fileName;
}

bool Camera::SetRecord(bool on, bool interactive) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (!on) {
    // Stopping always returns true, and it closes the index row even when the device was not
    // recording.
    if (device_ && device_->IsRecording()) device_->Record(false, std::string(), 0, 0);
    EndRecordingEvent();
    return true;
  }

  const Settings settings = context_.Settings().Get();
  // Copying needs no compressor, so it is tried before the codec check.
  if (device_ && RecordsByCopy(*device_, settings)) return RecordByCopy(settings, interactive);
  if (settings.fccHandler == 0) {
    Report("In order to save AVI file, please choose a compress codec first!", interactive);
    return false;
  }
  std::string problem;
  const std::string fileName =
      RecordingFileName(settings.aviDir, entry_.name, GetLocalTime(), problem);
  if (fileName.empty()) {
    Report(problem, interactive);
    return false;
  }

  // Holds only for the duration of Record, during which the error reporter reads it; afterwards
  // errors default to boxes for the user again.
  interactiveRecord_ = interactive;
  // A camera that does not run delivers no frames: no empty movie for it.
  const bool started = device_ && device_->IsRunning() &&
                       device_->Record(true, fileName, settings.fccHandler, settings.quality);
  interactiveRecord_ = true;
  if (!started) {
    Report("Failed to initialize compressor", interactive);
    return false;
  }
  // A recording the device ended by itself (a failed write) is closed in the
  // index when the next one starts.
  EndRecordingEvent();
  if (EventIndex* events = context_.Events()) {
    recordingEvent_ = events->RecordingStarted(
        entry_.name, interactive ? EventKind::Hand : EventKind::Schedule, fileName, NowMs());
    recordingPath_ = fileName;
  }
  return true;
}

bool Camera::SetDetect(bool on) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (on) {
    // Already detecting counts as success, and the detector is not restarted.
    if (IsDetecting()) return true;
    // Packets are kept before detection starts, so the first motion already has its pre-capture.
    KeepPacketsForMotion();
    return detector_ && detector_->SetRunning(true);
  }
  if (IsDetecting()) return detector_->SetRunning(false);
  return true;
}

bool Camera::StartDetectingByUser() {
  const Settings settings = context_.Settings().Get();
  // The lock is held only inside the lambda; it is released before the message box and before
  // SetDetect locks again.
  const bool copies = [&] {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return device_ && RecordsByCopy(*device_, settings);
  }();
  // Refused only when some motion output is wanted, no compressor is chosen and the recordings
  // cannot be made by copying instead.
  if ((settings.savAvi || settings.ftpAvi || settings.mailAvi) && settings.fccHandler == 0 &&
      !copies) {
    context_.ShowError(
        "In order to save AVI file when motion is detected, \nplease choose a codec first!");
    return false;
  }
  return SetDetect(true);
}

void Camera::SetHighSpeed(bool on) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  if (device_) device_->highSpeed = on;
}

bool Camera::HighSpeed() const {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return device_ && device_->highSpeed.load();
}

bool Camera::GrabFrame(VideoFrame& frame, int timeoutMs) {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  // A request that returns an empty frame counts as a failure.
  return device_ && device_->RequestFrame(frame, timeoutMs) && !frame.Empty();
}

}  // namespace qmr
