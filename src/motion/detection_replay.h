// "Test detection on a recording": runs a motion detector with a camera's
// current settings (zones, polygons, sensitivity, comparison, object filter)
// over a recorded video file, decoded with FFmpeg, on the recording's own
// clock, and lists the motion periods it would have found, each with the
// picture that started it. Nothing is saved, sounded or sent.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qmr {

class IniFile;

struct ReplaySettings {
  int minimumSeconds = 5;  // MOTION's DURATION
  int lightSwitch = 0;     // MOTION's LIGHTSWITCH percentage (0: off)
};

struct ReplayPeriod {
  double start = 0;  // seconds from the start of the recording
  double end = 0;
  std::string why;  // the score, the largest region and its zone
  // The picture of the check that began the period, top-down red, green,
  // blue, at most kPictureWidth wide.
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};

struct ReplayResult {
  bool ok = false;
  std::string message;  // why the file could not be read (ok false)
  std::vector<ReplayPeriod> periods;
  long long frames = 0;  // frames decoded
  double seconds = 0;    // length of what was read
  int width = 0, height = 0;  // the size the detector judged
};

inline constexpr int kReplayPictureWidth = 480;
// More periods than this are not kept (their pictures would fill memory).
inline constexpr int kReplayMostPeriods = 500;

// Reads the camera's detection keys from ini (as the camera does at start)
// and runs the detector over the file at path. Frames are judged at the
// size the zones were drawn for (ZONE_SIZE) when there is one, so that the
// zones apply, else at the recording's own size. progress, when given, gets
// the seconds read so far now and then and stops the run by returning false
// (the periods found so far are kept; ok stays true).
ReplayResult ReplayDetection(const std::string& path, const IniFile& ini,
                             const std::string& cameraName, const ReplaySettings& settings,
                             const std::function<bool(double seconds)>& progress = {});

}  // namespace qmr
