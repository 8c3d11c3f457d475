// A network camera's connection as its settings section describes it, and
// the choice between copying its own video into recordings and compressing
// decoded pictures.
#pragma once

#include <string>

#include "capture/frame_source.h"

namespace qmr {

class CaptureDevice;
class IniFile;
struct Settings;

// The sub-stream, transport, time limit, user and password of the camera
// whose section is named section (missing keys: no sub-stream, TCP, 10 s,
// the URL's own credentials).
StreamSetup ReadStreamSetup(const IniFile& ini, const std::string& section);

// Recordings of this device copy the camera's packets: a network camera
// whose stream can be stored (or is not reached yet), with "Keep the
// camera's own video" chosen.
bool RecordsByCopy(CaptureDevice& device, const Settings& settings);

}  // namespace qmr
