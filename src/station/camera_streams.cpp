/*
 * Maps a stream camera's connection keys to and from the stored camera settings, and matches the
 * station's listing rows to camera entries. It also holds the parts of Camera that use a network
 * camera's own packets: recording by copy, packet keeping for motion recordings, and reacting to
 * the stream going down or coming back. RecordsByCopy decides between copying and compressing for
 * both SetRecord and detection.
 */
#include "station/camera_streams.h"

#include <memory>

#include "base/app_context.h"
#include "base/log_file.h"
#include "capture/camera_entry.h"
#include "capture/capture_device.h"
#include "capture/packet_tap.h"
#include "config/camera_settings.h"
#include "config/ini_file.h"
#include "config/settings.h"
#include "motion/motion_detector.h"
#include "mqtt/mqtt_publisher.h"
#include "station/camera.h"
#include "station/station.h"

namespace qmr {

StreamSetup ReadStreamSetup(const IniFile& ini, const std::string& section) {
  const CameraSettings stored = CameraSettings::Read(ini, section);
  StreamSetup setup;
  setup.subStream = stored.subStream;
  setup.options.transport = ParseRtspTransport(stored.transport);
  // The stored timeout is in seconds; the stream options take milliseconds.
  setup.options.timeoutMs = stored.streamTimeout * 1000;
  setup.options.user = stored.streamUser;
  setup.options.password = stored.streamPassword;
  return setup;
}

StreamConnection ReadStreamConnection(const IniFile& ini, const std::string& section) {
  const CameraSettings stored = CameraSettings::Read(ini, section);
  StreamConnection connection;
  connection.subStream = stored.subStream;
  // The transport text is parsed and written back, so the text given is always one the parser
  // produced.
  connection.transport = RtspTransportText(ParseRtspTransport(stored.transport));
  connection.user = stored.streamUser;
  connection.password = stored.streamPassword;
  connection.timeoutSeconds = stored.streamTimeout;
  return connection;
}

bool WriteStreamConnection(IniFile& ini, const std::string& section,
                           const StreamConnection& connection) {
  // The wanted transport is normalised the same way before the comparison. A connection equal to
  // the stored one then writes nothing and returns false, and only a real change counts.
  StreamConnection wanted = connection;
  wanted.transport = RtspTransportText(ParseRtspTransport(wanted.transport));
  if (wanted == ReadStreamConnection(ini, section)) return false;
  CameraSettings::WriteStream(ini, section, wanted.subStream, wanted.transport, wanted.user,
                              wanted.password, wanted.timeoutSeconds);
  return true;
}

std::vector<StreamConnection> Station::ListedConnections() const {
  std::vector<StreamConnection> connections;
  for (const StreamListing& listing : ListedCameras()) {
    const CameraEntry* entry = ListedEntry(listing);
    connections.push_back(entry != nullptr ? ReadStreamConnection(ini_, entry->name)
                                           : StreamConnection{});
  }
  return connections;
}

bool Station::StoreConnections(const std::vector<StreamListing>& streams,
                               const std::vector<StreamConnection>& connections,
                               std::string& problem) {
  bool changed = false;
  // The lists are paired by index up to the shorter one. Rows with no matching entry, and entries
  // that are not streams, are skipped.
  for (std::size_t i = 0; i < streams.size() && i < connections.size(); ++i) {
    const CameraEntry* entry = ListedEntry(streams[i]);
    if (entry == nullptr || entry->kind != SourceKind::Stream) continue;
    // The write comes first in the expression, so every row is written even after an earlier
    // change.
    changed = WriteStreamConnection(ini_, entry->name, connections[i]) || changed;
  }
  // The file is saved once, and only when some row changed; a failed save is reported with the
  // file's path.
  if (changed && !ini_.Save()) {
    problem = "The settings file " + SettingsFilePath() + " cannot be written.";
    return false;
  }
  return true;
}

const CameraEntry* Station::ListedEntry(const StreamListing& listing) const {
  for (const auto& camera : cameras_) {
    // Both listing fields are trimmed before the comparison, and entries without a name never
    // match; the first match in list order wins.
    if (!camera->name.empty() && camera->friendlyName == TrimSpaces(listing.first) &&
        camera->source == TrimSpaces(listing.second)) {
      return camera.get();
    }
  }
  return nullptr;
}

bool RecordsByCopy(CaptureDevice& device, const Settings& settings) {
  PacketTap* tap = device.Packets();
  // Copying needs the keepSource setting and a packet tap that says it can copy; devices without a
  // tap always compress.
  return settings.keepSource && tap != nullptr && tap->CanCopy();
}

bool Camera::RecordByCopy(const Settings& settings, bool interactive) {
  // Every part of the recording (a new one after each reconnection) gets
  // its own file, named when it begins.
  auto problem = std::make_shared<std::string>();
  const std::string folder = settings.aviDir;
  const std::string name = entry_.name;
  auto nextName = [folder, name, problem] {
    const std::string file = RecordingFileName(folder, name, GetLocalTime(), *problem);
    if (file.empty()) LogFile::Write(*problem);
    return file;
  };
  std::string why;
  if (!device_->RecordByCopy(true, nextName, why)) {
    // A failure to make a file name is reported before the device's own reason.
    Report(problem->empty() ? why : *problem, interactive);
    return false;
  }
  return true;
}

void Camera::KeepPacketsForMotion() {
  if (!device_) return;
  const Settings s = context_.Settings().Get();
  if (!RecordsByCopy(*device_, s)) return;
  const bool wanted = (s.savAvi || s.ftpAvi || s.mailAvi) && !s.aviDir.empty();
  // Packets are kept back for pre-capture only when some motion output is wanted and a folder is
  // set; otherwise -1 is passed.
  device_->Packets()->SetPreCapture(wanted ? s.preCapture : -1);
}

void Camera::OnConnection(bool up, const std::string& /*reason*/) {
  // On the streaming thread, which Stop waits for under the camera's lock:
  // no lock here. The detector lives as long as the device's threads.
  if (MotionDetector* detector = detector_.get()) {
    // The pictures on either side of the gap are not compared: the next
    // check starts a new reference, and the scene-change handling learns.
    detector->NotifyReconnect();
    detector->SetReference(detector->GetReference());
  }
  // The MQTT publisher, when there is one, hears of both the loss and the return, with up telling
  // which.
  if (MqttPublisher* mqtt = context_.Mqtt()) mqtt->CameraAvailable(entry_.name, up);
}

}  // namespace qmr
