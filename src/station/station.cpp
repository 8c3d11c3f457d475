#include "station/station.h"

#include <algorithm>
#include <cstdlib>

#include "base/log_file.h"
#include "capture/camera_entry.h"
#include "capture/capture_device.h"
#include "capture/enumerate_devices.h"
#include "delivery/dialup_connection.h"
#include "delivery/transfer_queue.h"
#include "motion/alarm_sound.h"
#include "mqtt/mqtt_publisher.h"
#include "station/camera.h"
#include "station/interrupted_periods.h"
#include "storage/event_index.h"
#include "station/camera_streams.h"
#include "storage/storage_keeper.h"
#include "storage/write_failure.h"

namespace qmr {

namespace {

bool SameListing(const CameraEntry& entry, const StreamListing& listing) {
  return !entry.name.empty() && entry.friendlyName == TrimSpaces(listing.first) &&
         entry.source == TrimSpaces(listing.second);
}

bool ListedIn(const CameraEntry& entry, const std::vector<StreamListing>& list) {
  for (const StreamListing& l : list) {
    if (SameListing(entry, l)) return true;
  }
  return false;
}

}  // namespace

Station::Station()
    : dialup_(std::make_unique<DialupConnection>()),
      alarm_(std::make_unique<AlarmSound>()),
      transfer_(std::make_unique<TransferQueue>()) {}

Station::~Station() {
  if (!shutDown_) {
    StopFlag.store(1);
    StopThreads();
    Shutdown();
  }
}

void Station::Load() {
  // The extra cameras are listed in the settings file, so it is read before
  // the devices are enumerated; the schedules need the camera names after.
  ini_.SetSaveFailureHandler([this](const std::string& reason) {
    const std::string text = "The settings could not be saved: " + reason;
    LogFile::Write(text);
    ShowError(text);
  });
  ini_.Load(SettingsFilePath());
  EnumerateDevices(cameras_, ini_);
  qmr::Settings loaded;
  LoadSettings(ini_, loaded);
  settings_.Set(loaded);
  for (auto& camera : cameras_) LoadCameraSchedule(ini_, *camera);
  alarm_->SetSoundFile(loaded.sndFile);
  OpenEventIndex(loaded);
}

void Station::OpenEventIndex(const qmr::Settings& s) {
  // The index of recordings and motion periods, checked against the folders;
  // the keeper deletes through it (by names and ages alone without it).
  events_ = std::make_unique<EventIndex>();
  if (!events_->Open(ApplicationFolder() + "/" + EventIndex::kFileName, {s.aviDir, s.picDir})) {
    LogFile::Write("The event index cannot be used: " + events_->LastError());
  } else {
    const IndexOpenReport r = events_->LastOpenReport();
    if (r.created || r.rebuilt || r.filesAdded > 0 || r.filesDropped > 0) {
      LogFile::Writef("Event index %s: %d files added, %d files gone (%d events)%s%s",
                      r.created ? "made from the folders" : (r.rebuilt ? "rebuilt" : "checked"),
                      r.filesAdded, r.filesDropped, r.eventsDropped,
                      r.keptAside.empty() ? "" : "; the damaged one is kept as ",
                      r.keptAside.c_str());
    }
  }
}

bool Station::Reload(std::string& problem) {
  IniFile fresh;
  if (!fresh.Load(SettingsFilePath())) {
    problem = "The settings file " + SettingsFilePath() + " cannot be read";
    return false;
  }
  ini_.Load(SettingsFilePath());
  qmr::Settings loaded;
  LoadSettings(ini_, loaded);
  settings_.Set(loaded);
  {
    std::lock_guard<std::mutex> lock(cameraListLock_);
    for (auto& camera : cameras_) {
      if (!camera->name.empty()) LoadCameraSchedule(ini_, *camera);
    }
  }
  alarm_->SetSoundFile(loaded.sndFile);
  return true;
}

void Station::StartThreads() {
  if (!transfer_->Start(*this)) LogFile::Write("The transfer thread could not be started");
  // Failed writes of recordings show their one message box through here.
  SetWriteFailureNotifier(
      [this](const std::string& text) { PostMessageBox(text, "Error", kMsgOk | kMsgIconError); });
  storageKeeper_ = std::make_unique<StorageKeeper>();
  storageKeeper_->Start(settings_, Events());
  FinishInterruptedPeriods(*this);
  scheduler_ = std::make_unique<Scheduler>(cameras_, static_cast<ScheduleTarget&>(*this));
  scheduler_->SetListLock(&cameraListLock_);
  if (!StartThread(&Scheduler::ThreadMain, scheduler_.get(), schedulerHandle_)) {
    LogFile::Write("The scheduler thread could not be started");
  }
  // The MQTT thread follows the settings: it stays idle while no broker is set.
  mqtt_ = std::make_unique<MqttPublisher>([this] { return MqttConfigFrom(settings_.Get()); });
  for (const auto& camera : cameras_) mqtt_->AddCamera(camera->name);
  if (!mqtt_->Start()) LogFile::Write("The MQTT thread could not be started");
}

EventIndex* Station::Events() {
  return events_ && events_->IsOpen() ? events_.get() : nullptr;
}

void Station::PostMessageBox(const std::string& text, const std::string& caption, long style) {
  if (ui_ != nullptr) {
    ui_->PostMessageBox(text, caption, style);
    return;
  }
  LogFile::Write(caption + ": " + text);
}

bool Station::RunOnUiThread(std::function<void()> fn, int timeoutMs) {
  if (ui_ != nullptr) return ui_->RunOnUiThread(std::move(fn), timeoutMs);
  if (StopFlag.load() != 0) return false;
  fn();
  return true;
}

// ---- cameras ------------------------------------------------------------------

Camera* Station::OpenCamera(int index) {
  if (stopping_.load()) return nullptr;
  CameraEntry* entry = nullptr;
  {
    std::lock_guard<std::mutex> lock(cameraListLock_);
    if (index < 0 || index >= static_cast<int>(cameras_.size())) return nullptr;
    entry = cameras_[index].get();
  }
  if (entry->inUse.load() || entry->name.empty()) return nullptr;
  auto device = std::make_unique<CaptureDevice>();
  if (!device->Open(*entry, ReadStreamSetup(SettingsFile(), entry->name))) {
    device->Close();
    return nullptr;
  }
  auto camera = std::make_shared<Camera>(*this, *entry);
  {
    std::lock_guard<std::mutex> lock(openLock_);
    open_.push_back(camera);
  }
  camera->Attach(std::move(device));
  // A window attaches to the picture before the first frame.
  if (observer_ != nullptr) observer_->CameraOpened(*camera);
  camera->Start();
  return camera.get();
}

void Station::CloseCamera(Camera* camera) {
  std::shared_ptr<Camera> closing;
  {
    std::lock_guard<std::mutex> lock(openLock_);
    auto it = std::find_if(open_.begin(), open_.end(),
                           [camera](const std::shared_ptr<Camera>& c) { return c.get() == camera; });
    if (it == open_.end()) return;
    closing = *it;
    open_.erase(it);
  }
  closing->Stop();
}

std::shared_ptr<Camera> Station::Find(int index) const {
  const CameraEntry* entry = nullptr;
  {
    std::lock_guard<std::mutex> lock(cameraListLock_);
    if (index < 0 || index >= static_cast<int>(cameras_.size())) return nullptr;
    entry = cameras_[index].get();
  }
  // A camera whose start failed stays open (its window shows it empty)
  // beside one opened for the same entry later: the running one counts.
  std::lock_guard<std::mutex> lock(openLock_);
  std::shared_ptr<Camera> found;
  for (const auto& camera : open_) {
    if (&camera->Entry() != entry) continue;
    if (camera->IsRunning()) return camera;
    if (!found) found = camera;
  }
  return found;
}

Camera* Station::CameraOf(int index) const { return Find(index).get(); }

Camera* Station::CameraOf(const CameraEntry& entry) const {
  std::lock_guard<std::mutex> lock(openLock_);
  for (const auto& camera : open_) {
    if (&camera->Entry() == &entry) return camera.get();
  }
  return nullptr;
}

bool Station::IsOpen(const Camera* camera) const {
  std::lock_guard<std::mutex> lock(openLock_);
  for (const auto& c : open_) {
    if (c.get() == camera) return true;
  }
  return false;
}

std::vector<Camera*> Station::OpenCameras() const {
  std::lock_guard<std::mutex> lock(openLock_);
  std::vector<Camera*> cameras;
  for (const auto& camera : open_) cameras.push_back(camera.get());
  return cameras;
}

int Station::OpenAllCameras() {
  int opened = 0;
  for (std::size_t i = 0; i < cameras_.size(); ++i) {
    if (!cameras_[i]->inUse.load() && OpenCamera(static_cast<int>(i)) != nullptr) ++opened;
  }
  return opened;
}

// ---- camera list ----------------------------------------------------------------

std::vector<StreamListing> Station::ListedCameras() const {
  std::vector<StreamListing> listed;
  for (const std::string& key : ini_.GetKeys("STREAMS")) {
    std::string value;
    ini_.GetString("STREAMS", key, "", value);
    listed.emplace_back(key, value);
  }
  return listed;
}

std::vector<CameraEntry*> Station::RemovedBy(const std::vector<StreamListing>& streams) const {
  const std::vector<StreamListing> before = ListedCameras();
  std::vector<CameraEntry*> removed;
  for (const auto& camera : cameras_) {
    if (ListedIn(*camera, before) && !ListedIn(*camera, streams)) removed.push_back(camera.get());
  }
  return removed;
}

bool Station::ApplyCameraList(const std::vector<StreamListing>& streams, std::string& problem) {
  const std::vector<CameraEntry*> removed = RemovedBy(streams);
  if (!WriteStreamsSection(SettingsFilePath(), streams, problem)) return false;
  // The settings in memory follow the file, so a later save keeps the list.
  ini_.Load(SettingsFilePath());

  for (CameraEntry* camera : removed) {
    // Removed: it closes and the entry stays in the list (the scheduler
    // counts by index) with no name and no schedule.
    while (Camera* open = CameraOf(*camera)) {
      // A window lets go of the camera's picture first (and closes it).
      if (observer_ != nullptr) observer_->CameraClosing(*open);
      CloseCamera(open);
    }
    std::lock_guard<std::mutex> lock(cameraListLock_);
    camera->SetSchedule(CameraSchedule{});
    camera->name.clear();
  }
  for (const StreamListing& listing : streams) {
    bool present = false;
    for (const auto& camera : cameras_) present = present || SameListing(*camera, listing);
    if (present) continue;
    const std::string value = TrimSpaces(listing.second);
    const std::string lower = LowerAscii(value);
    SourceKind kind = SourceKind::Stream;
    if (lower == "pattern" || lower.rfind("pattern ", 0) == 0) {
      kind = SourceKind::Pattern;
    } else if (value.rfind("/dev/video", 0) == 0) {
      kind = SourceKind::V4l2;
    }
    std::lock_guard<std::mutex> lock(cameraListLock_);
    CameraEntry& entry = AppendCameraEntry(cameras_, TrimSpaces(listing.first), kind, value);
    LoadCameraSchedule(ini_, entry);
  }
  return true;
}

// ---- quit -------------------------------------------------------------------------

void Station::StopThreads() {
  if (threadsStopped_) return;
  threadsStopped_ = true;
  stopping_.store(true);
  if (storageKeeper_) storageKeeper_->Stop();
  SetWriteFailureNotifier(nullptr);
  transfer_->PostQuit();
  // Each wait is limited and logs the thread that did not end.
  // The mail or upload in hand may take its grace period to finish.
  const bool transferEnded =
      transfer_->WaitForEnd(TransferQueue::kQuitGraceMs + kThreadEndTimeoutMs);
  const bool schedulerEnded = WaitForThreadEnd(schedulerHandle_, kThreadEndTimeoutMs, "scheduler");
  threadsEnded_ = transferEnded && schedulerEnded;
}

void Station::Shutdown() {
  if (shutDown_) return;
  StopThreads();
  std::vector<std::shared_ptr<Camera>> cameras;
  {
    std::lock_guard<std::mutex> lock(openLock_);
    cameras.swap(open_);
  }
  for (auto& camera : cameras) camera->Stop();
  cameras.clear();
  // After the cameras, so that a period cut short still sends its OFF.
  if (mqtt_) mqtt_->Stop(kThreadEndTimeoutMs);

  if (!threadsEnded_) {
    // A thread that is still running uses the camera list and the transfer
    // queue; freeing them under it could crash or corrupt what it writes.
    // The cameras are closed (recordings finished) and nothing needs saving,
    // so the process ends here.
    LogFile::Write("Quelmar Video Capture ends without waiting any longer");
    std::_Exit(EXIT_FAILURE);
  }
  scheduler_.reset();
  cameras_.clear();
  shutDown_ = true;
}

// ---- scheduler operations, on the scheduler thread ---------------------------------

void Station::PostTransferTick() { transfer_->PostTick(); }

bool Station::EnsureCameraOpen(int index) {
  if (stopping_.load()) return false;
  std::shared_ptr<Camera> camera = Find(index);
  const CameraEntry* entry = nullptr;
  {
    std::lock_guard<std::mutex> lock(cameraListLock_);
    if (index < 0 || index >= static_cast<int>(cameras_.size())) return false;
    entry = cameras_[index].get();
  }
  if (entry->inUse.load()) return camera != nullptr;
  Camera* opened = OpenCamera(index);
  if (opened == nullptr) return false;
  if (!entry->inUse.load()) {
    CloseCamera(opened);
    return false;
  }
  return true;
}

bool Station::IsRecording(int index) {
  std::shared_ptr<Camera> camera = Find(index);
  return camera && camera->IsRecording();
}

bool Station::StartRecording(int index) {
  std::shared_ptr<Camera> camera = Find(index);
  return camera && camera->SetRecord(true, false);
}

bool Station::IsDetecting(int index) {
  std::shared_ptr<Camera> camera = Find(index);
  return camera && camera->IsDetecting();
}

bool Station::StartDetecting(int index) {
  std::shared_ptr<Camera> camera = Find(index);
  return camera && camera->SetDetect(true);
}

bool Station::StopScheduledRecording(int index) {
  std::shared_ptr<Camera> camera = Find(index);
  return camera && camera->SetRecord(false, false);
}

bool Station::StopScheduledDetecting(int index) {
  std::shared_ptr<Camera> camera = Find(index);
  return camera && camera->SetDetect(false);
}

}  // namespace qmr
