// A network camera's connection as its settings section describes it, and
// the choice between copying its own video into recordings and compressing
// decoded pictures.
#pragma once

#include <string>

#include "capture/frame_source.h"
#include "config/camera_settings.h"

namespace qmr {

class CaptureDevice;
class IniFile;
struct Settings;

// The sub-stream, transport, time limit, user and password of the camera
// whose section is named section (missing keys: no sub-stream, TCP, 10 s,
// the URL's own credentials).
StreamSetup ReadStreamSetup(const IniFile& ini, const std::string& section);

// What the camera manager edits beside a listed camera's address: the
// sub-stream, the transport ("tcp", "udp", "auto"), the user, the password
// and the seconds of silence before a reconnection.
struct StreamConnection {
  std::string subStream;
  std::string transport = "tcp";
  std::string user;
  std::string password;
  int timeoutSeconds = CameraSettings::kDefaultStreamTimeout;
  bool operator==(const StreamConnection&) const = default;
};

// The connection stored in a camera's section (the defaults for missing keys).
StreamConnection ReadStreamConnection(const IniFile& ini, const std::string& section);
// Writes the connection into the section when it differs from the stored one
// (a section without these keys that would get only the defaults stays as it
// is). True when something was written; the caller saves the file.
bool WriteStreamConnection(IniFile& ini, const std::string& section,
                           const StreamConnection& connection);

// Recordings of this device copy the camera's packets: a network camera
// whose stream can be stored (or is not reached yet), with "Keep the
// camera's own video" chosen.
bool RecordsByCopy(CaptureDevice& device, const Settings& settings);

}  // namespace qmr
