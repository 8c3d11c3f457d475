// One opened camera below the windows: it owns the camera's capture device
// and motion detector, applies the camera's stored settings when it starts,
// and carries out the camera's commands (record by hand, detect, grab a
// frame, capture mode). Windows observe it and send it commands; the
// scheduler does the same from its own thread, so every command takes the
// camera's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/process.h"

namespace qmr {

class AppContext;
class CameraEntry;
class CaptureDevice;
class MotionDetector;
class VideoFrame;
struct Settings;

class Camera {
 public:
  // How long a frame grab (snapshot, zone editor) waits for a frame.
  static constexpr int kFrameWaitMs = 2000;

  Camera(AppContext& context, CameraEntry& entry);
  // Stops detection and the device (ending any recording) and frees the
  // camera list entry.
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // Takes an opened device, applies the camera's stored settings and starts
  // capture; starts detection when the settings ask for it at start. A
  // second start replaces the device. False when the device does not start
  // (the camera stays, without pictures).
  bool Start(std::unique_ptr<CaptureDevice> device);
  // The same in two steps, so that a window can attach to the device's
  // picture in between: Attach takes the device (replacing and ending an
  // earlier one) and wires the detector to it; Start applies the stored
  // settings and starts capture.
  void Attach(std::unique_ptr<CaptureDevice> device);
  bool Start();
  // Ends detection, capture and any recording, and frees the entry.
  void Stop();

  // Starts or stops the recording by hand. Failures go to the user as error
  // boxes when interactive, else to the log file.
  bool SetRecord(bool on, bool interactive);
  bool SetDetect(bool on);
  // Starts, restarts or stops the round-the-clock recording as the
  // camera's stored keys say (camera_continuous.cpp); called at Start and
  // after a dialog changed the keys. False when it is wanted and cannot run
  // (the reason goes to the log).
  bool ApplyContinuous();
  bool IsRecordingContinuously() const;
  // Detection as the user starts it: refused with a message while motion
  // recordings are wanted and no compressor is chosen.
  bool StartDetectingByUser();
  bool IsRecording() const;
  bool IsDetecting() const;
  // The device delivers pictures (the last start succeeded).
  bool IsRunning() const;
  // "High speed" (every frame) or "Leisurely" capture.
  void SetHighSpeed(bool on);
  bool HighSpeed() const;

  // Copies the device's next frame (at most timeoutMs); false when none came.
  bool GrabFrame(VideoFrame& frame, int timeoutMs = kFrameWaitMs);
  // Loads the stored zones and sensitivity again (after the zone editor).
  void ReloadZones();

  CameraEntry& Entry() { return entry_; }
  const CameraEntry& Entry() const { return entry_; }
  AppContext& Context() { return context_; }
  // For windows that show the camera and dialogs that change its format and
  // properties; null before the first start and after Stop.
  CaptureDevice* Device() { return device_.get(); }
  MotionDetector* Detector() { return detector_.get(); }
  // Frames the device has processed (the status bar's rate).
  std::uint64_t ProcessedFrames() const;

  // The file of a new recording by hand of camera `name` in folder, named
  // after the local time `now`; a recording already started in the same
  // second keeps its file and the new one gets a number. Empty with a reason
  // when the folder cannot be made or the file cannot be created.
  static std::string RecordingFileName(const std::string& folder, const std::string& name,
                                       const SystemTime& now, std::string& problem);

 private:
  void ApplyStoredSettings();
  // Recording by hand of a network camera's own packets (camera_streams.cpp).
  bool RecordByCopy(const Settings& settings, bool interactive);
  // The device's stream went (up false) or is back: the detector forgets
  // the pictures around the gap, MQTT hears of it (camera_streams.cpp).
  void OnConnection(bool up, const std::string& reason);
  // A network camera's packets are kept for motion recordings from its
  // start on (camera_streams.cpp): the seconds before the first motion of
  // a detection just started are there too.
  void KeepPacketsForMotion();
  void StopLocked();
  void Report(const std::string& text, bool interactive);

  AppContext& context_;
  CameraEntry& entry_;
  mutable std::recursive_mutex lock_;
  std::unique_ptr<CaptureDevice> device_;
  std::unique_ptr<MotionDetector> detector_;
  // Where the device's own recording errors go during the current SetRecord.
  std::atomic<bool> interactiveRecord_{true};
  // The event index row and file of the running recording by hand or by
  // schedule (-1 when none).
  std::int64_t recordingEvent_ = -1;
  std::string recordingPath_;
  void EndRecordingEvent();
};

}  // namespace qmr
