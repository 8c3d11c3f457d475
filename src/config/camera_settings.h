// The settings section of one camera (named after the camera's display
// name): its video format, its picture properties and its time stamp. Every
// key of these is spelled here only; the camera reads the record when it
// starts and the dialogs write the parts they change. The zone keys are read
// and written by the zone model.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace qmr {

class IniFile;

struct CameraSettings {
  static constexpr int kPropertyCount = 11;
  static constexpr int kDefaultWidth = 320;
  static constexpr int kDefaultHeight = 240;
  static constexpr int kDefaultRate = 8;

  // Whether the section exists at all (it has at least one key).
  bool stored = false;
  // The stored picture size and rate (the defaults where a key is missing).
  int imageWidth = kDefaultWidth;
  int imageHeight = kDefaultHeight;
  int frameRate = kDefaultRate;
  // Which of the format keys the section holds.
  bool hasSize = false;
  bool hasRate = false;
  // Stored property values in the order of the camera's properties; -1 where
  // none is stored.
  std::array<int, kPropertyCount> properties{};
  bool previewTime = true;
  std::uint8_t timeColour[3] = {255, 0, 0};

  // How a network camera is reached (the section of a stream camera):
  // a smaller second stream that is decoded for the picture instead of the
  // main one, how RTSP carries the data ("tcp", "udp", "auto"; TCP when
  // missing), the user and the password (kept scrambled in the file), and
  // how many seconds the camera may send nothing before it is reconnected.
  static constexpr int kDefaultStreamTimeout = 10;
  std::string subStream;
  std::string transport;
  std::string streamUser;
  std::string streamPassword;
  int streamTimeout = kDefaultStreamTimeout;

  // Round-the-clock recording (off when the keys are missing): segments of
  // segmentMinutes (segmentSeconds, when above 0, wins: short segments for
  // trials), and whether motion periods still get recordings of their own
  // instead of being marked on the segments.
  static constexpr int kDefaultSegmentMinutes = 10;
  bool continuous = false;
  int segmentMinutes = kDefaultSegmentMinutes;
  int segmentSeconds = 0;
  bool motionFiles = false;
  // The segment length in seconds that the keys above give.
  int SegmentLengthSeconds() const {
    return segmentSeconds > 0 ? segmentSeconds : segmentMinutes * 60;
  }

  CameraSettings() { properties.fill(-1); }

  // The key of property i ("BRIGHTNESS", ...); empty outside the range.
  static std::string PropertyKey(int property);

  // Reads the camera's section; missing keys keep the defaults.
  static CameraSettings Read(const IniFile& ini, const std::string& section);
  // Writers of the parts the dialogs change; the caller saves the file.
  static void WriteFormat(IniFile& ini, const std::string& section, int width, int height,
                          int rate);
  static void WriteTimeStamp(IniFile& ini, const std::string& section, bool show,
                             std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  static void WriteProperty(IniFile& ini, const std::string& section, int property, int value);
  // The connection keys above (an empty password removes the stored one).
  static void WriteStream(IniFile& ini, const std::string& section, const std::string& subStream,
                          const std::string& transport, const std::string& user,
                          const std::string& password, int timeoutSeconds);
  // The round-the-clock keys (CONTINUOUS, SEGMENT_MINUTES, MOTION_FILES).
  static void WriteContinuous(IniFile& ini, const std::string& section, bool on, int minutes,
                              bool motionFiles);
};

}  // namespace qmr
