// The cameras and the application's services below the windows: the
// settings and the settings file, the camera list, the opened cameras, the
// shared alarm, the dial-up line, the transfer thread, the storage keeper,
// the MQTT thread and the scheduler thread, which it serves directly. It runs
// the same with the main window (which observes it and sends it commands)
// and without one (the service mode).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/app_context.h"
#include "base/process.h"
#include "config/ini_file.h"
#include "config/settings.h"
#include "config/streams_section.h"
#include "scheduler/scheduler.h"
#include "station/camera_streams.h"

namespace qmr {

class Camera;
class EventIndex;
class StorageKeeper;

// What the station needs of a user interface: message boxes and calls on
// the window thread. Without one, messages go to the log.
class UserInterface {
 public:
  virtual ~UserInterface() = default;
  virtual void PostMessageBox(const std::string& text, const std::string& caption,
                              long style) = 0;
  virtual bool RunOnUiThread(std::function<void()> fn, int timeoutMs) = 0;
};

// Told when the station opens a camera, on the thread that opens it (the
// window thread for the window's own commands, the scheduler thread for a
// due schedule), before the camera starts.
class StationObserver {
 public:
  virtual ~StationObserver() = default;
  virtual void CameraOpened(Camera& camera) = 0;
  // The station is about to close a camera that the windows did not close
  // (it left the camera list); on the thread that closes it.
  virtual void CameraClosing(Camera& /*camera*/) {}
};

class Station : public AppContext, public ScheduleTarget {
 public:
  static constexpr int kThreadEndTimeoutMs = 10000;

  Station();
  // Runs Shutdown when it has not run.
  ~Station() override;
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Set before Load; null: message boxes go to the log file.
  void SetUserInterface(UserInterface* ui) { ui_ = ui; }
  void SetObserver(StationObserver* observer) { observer_ = observer; }

  // Reads the settings file, lists the cameras (local devices, then the
  // listed ones) and loads the settings and the schedules.
  void Load();
  // Reads the settings file again (the service's reload): the global
  // settings and the schedules follow it. A file that cannot be read keeps
  // the settings as they were; false with the reason.
  bool Reload(std::string& problem);
  // Starts the transfer thread, the storage keeper, the scheduler thread and
  // the MQTT thread.
  void StartThreads();

  // AppContext
  SettingsStore& Settings() override { return settings_; }
  IniFile& SettingsFile() override { return ini_; }
  AlarmSound& Alarm() override { return *alarm_; }
  DialupConnection& Dialup() override { return *dialup_; }
  TransferQueue& Transfer() override { return *transfer_; }
  const std::vector<std::unique_ptr<CameraEntry>>& Cameras() override { return cameras_; }
  MqttPublisher* Mqtt() override { return mqtt_.get(); }
  EventIndex* Events() override;
  void PostMessageBox(const std::string& text, const std::string& caption, long style) override;
  bool RunOnUiThread(std::function<void()> fn, int timeoutMs) override;

  // Opens the device of camera `index` and starts it as an opened camera,
  // which is returned whether or not it started; nullptr when the index is
  // wrong, the entry is in use or the device does not open.
  Camera* OpenCamera(int index);
  // Stops the camera and forgets it.
  void CloseCamera(Camera* camera);
  // The opened camera of camera list entry `index`, or nullptr.
  Camera* CameraOf(int index) const;
  Camera* CameraOf(const CameraEntry& entry) const;
  std::vector<Camera*> OpenCameras() const;
  // Whether camera is one of the opened cameras (it may have been closed
  // since a window was told of it).
  bool IsOpen(const Camera* camera) const;
  // Opens every camera that is not in use (the start-up action, and the
  // service); the number opened.
  int OpenAllCameras();

  // The cameras listed in the settings file, as the camera manager shows them.
  std::vector<StreamListing> ListedCameras() const;
  // Listed cameras that the list `streams` no longer holds.
  std::vector<CameraEntry*> RemovedBy(const std::vector<StreamListing>& streams) const;
  // Stores the cameras of the camera manager in the settings file and
  // applies them: new ones join the camera list, removed ones are closed and
  // leave it. False with the reason when the file cannot be written.
  bool ApplyCameraList(const std::vector<StreamListing>& streams, std::string& problem);
  // The connection (sub-stream, transport, user, password) of each camera
  // ListedCameras lists, from the camera's section.
  std::vector<StreamConnection> ListedConnections() const;
  // Stores the connections of the network cameras of streams (after
  // ApplyCameraList) in their sections and saves the file when one changed.
  // A camera that is open uses them from its next start.
  bool StoreConnections(const std::vector<StreamListing>& streams,
                        const std::vector<StreamConnection>& connections, std::string& problem);
  // The camera entry of a listed camera; nullptr when there is none.
  const CameraEntry* ListedEntry(const StreamListing& listing) const;

  // The quit stages' work below the windows, in two steps around the
  // windows' own: StopThreads ends the storage keeper, the transfer thread
  // and the scheduler thread (each wait limited); Shutdown then closes every
  // camera still open and the MQTT thread. A thread that did not end uses
  // what would be freed, so the process then ends at once.
  void StopThreads();
  void Shutdown();
  bool IsShutDown() const { return shutDown_; }

 private:
  // ScheduleTarget: called on the scheduler thread, never waiting for a
  // window.
  void PostTransferTick() override;
  bool EnsureCameraOpen(int index) override;
  bool IsRecording(int index) override;
  bool StartRecording(int index) override;
  bool IsDetecting(int index) override;
  bool StartDetecting(int index) override;
  bool StopScheduledRecording(int index) override;
  bool StopScheduledDetecting(int index) override;
  std::shared_ptr<Camera> Find(int index) const;
  // Opens the index of recordings and motion periods before any camera
  // starts, so that every recording gets its row.
  void OpenEventIndex(const qmr::Settings& s);

  UserInterface* ui_ = nullptr;
  StationObserver* observer_ = nullptr;
  SettingsStore settings_;
  IniFile ini_;
  std::unique_ptr<DialupConnection> dialup_;
  std::unique_ptr<AlarmSound> alarm_;
  std::unique_ptr<TransferQueue> transfer_;
  ThreadHandle schedulerHandle_{0};
  std::unique_ptr<Scheduler> scheduler_;
  // Declared before the keeper, which uses it: destroyed after it.
  std::unique_ptr<EventIndex> events_;
  std::unique_ptr<StorageKeeper> storageKeeper_;
  std::unique_ptr<MqttPublisher> mqtt_;
  std::vector<std::unique_ptr<CameraEntry>> cameras_;
  // Held while cameras_ grows, which the scheduler thread reads.
  mutable std::mutex cameraListLock_;
  // The opened cameras; opening and closing take openLock_ (the window
  // thread and the scheduler thread both open cameras).
  mutable std::mutex openLock_;
  std::vector<std::shared_ptr<Camera>> open_;
  bool threadsStopped_ = false;
  bool threadsEnded_ = true;
  bool shutDown_ = false;
  std::atomic<bool> stopping_{false};
};

}  // namespace qmr
