/*
 * Reads a camera's settings section into a CameraSettings record and writes back the parts the
 * dialogs change, keeping every key name in this file. Read starts from the defaults, notes which
 * format keys are present, unscrambles the password and clamps the timeout and segment lengths.
 * The writers scramble the password and clamp with the same bounds, so written values read back
 * within range. The writers only change the document, and saving it is left to the caller.
 */
#include "config/camera_settings.h"

#include "config/ini_file.h"
#include "config/password_scrambler.h"

#include <algorithm>

namespace qmr {

namespace {

// The property keys, in the order of the camera's properties.
constexpr const char* kPropertyKeys[CameraSettings::kPropertyCount] = {
    "BRIGHTNESS", "CONTRAST",     "HUE",  "SATURATION", "SHARPNESS",          "GAMMA",
    "COLORENABLE", "WHITEBALANCE", "BACKLIGHTCOMPENSATION", "GAIN", "EXPOSURE"};

constexpr const char* kWidthKey = "IMAGE_WIDTH";
constexpr const char* kHeightKey = "IMAGE_HEIGHT";
constexpr const char* kRateKey = "FRAME_RATE";
constexpr const char* kPreviewTimeKey = "PREVIEW_TIME";
constexpr const char* kTimeColourKey = "TIME_COLOR";
constexpr const char* kSubStreamKey = "SUB_STREAM";
constexpr const char* kTransportKey = "RTSP_TRANSPORT";
constexpr const char* kUserKey = "STREAM_USER";
constexpr const char* kPasswordKey = "STREAM_PASSWORD";
constexpr const char* kTimeoutKey = "STREAM_TIMEOUT";
// The stream timeout is kept within 1..300 seconds both when it is read and when it is written.
constexpr int kMaxStreamTimeout = 300;
constexpr const char* kContinuousKey = "CONTINUOUS";
constexpr const char* kSegmentMinutesKey = "SEGMENT_MINUTES";
constexpr const char* kSegmentSecondsKey = "SEGMENT_SECONDS";
constexpr const char* kMotionFilesKey = "MOTION_FILES";
// One day in minutes. This also bounds SEGMENT_SECONDS, at 86400.
constexpr int kMaxSegmentMinutes = 24 * 60;

}  // namespace

std::string CameraSettings::PropertyKey(int property) {
  // For example, -1 or 11 gives an empty string.
  if (property < 0 || property >= kPropertyCount) return std::string();
  return kPropertyKeys[property];
}

CameraSettings CameraSettings::Read(const IniFile& ini, const std::string& section) {
  CameraSettings s;
  // A section with no keys counts as absent: the record keeps every default and has stored set to
  // false.
  s.stored = ini.GetKeyCount(section) > 0;
  if (!s.stored) return s;
  for (int i = 0; i < kPropertyCount; ++i) {
    int value = -1;
    // GetInt fails on a missing or non-numeric value, so the -1 that the constructor set stays in
    // place.
    if (ini.GetInt(section, kPropertyKeys[i], -1, value)) s.properties[i] = value;
  }
  const bool width = ini.GetInt(section, kWidthKey, kDefaultWidth, s.imageWidth);
  const bool height = ini.GetInt(section, kHeightKey, kDefaultHeight, s.imageHeight);
  // hasSize needs both keys. A width alone still changes imageWidth, but hasSize stays false.
  s.hasSize = width && height;
  s.hasRate = ini.GetInt(section, kRateKey, kDefaultRate, s.frameRate);
  int showStamp = 1;
  // Any positive value shows the stamp, while 0 or a negative value hides it.
  ini.GetInt(section, kPreviewTimeKey, 1, showStamp);
  s.previewTime = showStamp > 0;
  // The colour stays red (255, 0, 0) unless all three "r:g:b" numbers parse.
  ini.GetTriple(section, kTimeColourKey, 255, 0, 0, s.timeColour[0], s.timeColour[1],
                s.timeColour[2]);
  ini.GetString(section, kSubStreamKey, "", s.subStream);
  ini.GetString(section, kTransportKey, "", s.transport);
  ini.GetString(section, kUserKey, "", s.streamUser);
  std::string scrambled;
  ini.GetString(section, kPasswordKey, "", scrambled);
  // An empty stored value leaves streamPassword empty without calling Unscramble.
  if (!scrambled.empty()) PasswordScrambler::Unscramble(scrambled, s.streamPassword);
  ini.GetInt(section, kTimeoutKey, kDefaultStreamTimeout, s.streamTimeout);
  // For example, a stored 0 becomes 1 and a stored 900 becomes 300.
  s.streamTimeout = std::clamp(s.streamTimeout, 1, kMaxStreamTimeout);
  int flag = 0;
  ini.GetInt(section, kContinuousKey, 0, flag);
  s.continuous = flag > 0;
  ini.GetInt(section, kSegmentMinutesKey, kDefaultSegmentMinutes, s.segmentMinutes);
  // The range is 1..1440, so a stored 0 becomes 1.
  s.segmentMinutes = std::clamp(s.segmentMinutes, 1, kMaxSegmentMinutes);
  ini.GetInt(section, kSegmentSecondsKey, 0, s.segmentSeconds);
  // A value of 0 makes SegmentLengthSeconds fall back to segmentMinutes * 60.
  s.segmentSeconds = std::clamp(s.segmentSeconds, 0, kMaxSegmentMinutes * 60);
  flag = 0;
  ini.GetInt(section, kMotionFilesKey, 0, flag);
  s.motionFiles = flag > 0;
  return s;
}

void CameraSettings::WriteFormat(IniFile& ini, const std::string& section, int width, int height,
                                 int rate) {
  ini.SetInt(section, kWidthKey, width);
  ini.SetInt(section, kHeightKey, height);
  ini.SetInt(section, kRateKey, rate);
}

void CameraSettings::WriteTimeStamp(IniFile& ini, const std::string& section, bool show,
                                    std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  // Read treats any value above 0 as shown, so 1 and 0 round-trip.
  ini.SetInt(section, kPreviewTimeKey, show ? 1 : 0);
  ini.SetTriple(section, kTimeColourKey, red, green, blue);
}

void CameraSettings::WriteProperty(IniFile& ini, const std::string& section, int property,
                                   int value) {
  // A property index outside 0..10 changes nothing.
  if (property < 0 || property >= kPropertyCount) return;
  ini.SetInt(section, kPropertyKeys[property], value);
}

void CameraSettings::WriteStream(IniFile& ini, const std::string& section,
                                 const std::string& subStream, const std::string& transport,
                                 const std::string& user, const std::string& password,
                                 int timeoutSeconds) {
  ini.SetString(section, kSubStreamKey, subStream);
  ini.SetString(section, kTransportKey, transport);
  ini.SetString(section, kUserKey, user);
  std::string scrambled;
  // An empty password is written as an empty value, and Read then leaves the password empty.
  if (!password.empty()) PasswordScrambler::Scramble(password, scrambled);
  ini.SetString(section, kPasswordKey, scrambled);
  ini.SetInt(section, kTimeoutKey, std::clamp(timeoutSeconds, 1, kMaxStreamTimeout));
}

void CameraSettings::WriteContinuous(IniFile& ini, const std::string& section, bool on,
                                     int minutes, bool motionFiles) {
  ini.SetInt(section, kContinuousKey, on ? 1 : 0);
  // SEGMENT_SECONDS is not touched here, so a stored value above 0 still wins over these minutes
  // when the section is read.
  ini.SetInt(section, kSegmentMinutesKey, std::clamp(minutes, 1, kMaxSegmentMinutes));
  ini.SetInt(section, kMotionFilesKey, motionFiles ? 1 : 0);
}

}  // namespace qmr
