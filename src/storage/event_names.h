// The names the program gives to the files it keeps in the recording and
// picture folders, read back into camera, kind and time, so that the event
// index can be rebuilt from the folders alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qmr {

// How an event was made. The stored text of each kind is KindText.
enum class EventKind { Motion, Hand, Schedule, Continuous };
// What a file is to its event.
enum class FileRole { Recording, Picture, Archive };

const char* KindText(EventKind kind);
std::optional<EventKind> KindFromText(const std::string& text);

// One of the program's own file names, taken apart.
struct OwnName {
  FileRole role = FileRole::Recording;
  // Hand for "<camera> <time>.avi": a scheduled recording has the same name,
  // so the name alone cannot tell the two apart.
  EventKind kind = EventKind::Hand;
  std::string camera;        // empty for a picture archive (its pictures name it)
  std::int64_t startMs = 0;  // local time of the name, as milliseconds since the epoch
};

// Reads the names the program writes:
//   "<camera> YYYY-MM-DD-HH-MM-SS[ (n)].avi"           recording by hand or schedule
//   "Motion-<camera> YYYY-MM-DD-HH-MM-SS-mmm.avi"      motion recording
//   "Motion-<camera> YYYY-MM-DD-HH-MM-SS-mmm.jpg"      motion picture
//   "Motion-YYYY-MM-DD-HH-MM-SS-mmm.zip"               picture archive
//   "Continuous-<camera> YYYY-MM-DD-HH-MM-SS-mmm.avi"  round-the-clock segment
//                                                      (also .mkv and .mp4)
// Anything else, or a time that is no real date, gives nothing.
std::optional<OwnName> ParseOwnName(const std::string& fileName);

// The file name (without folder) of a round-the-clock segment that starts at
// the local time startMs.
std::string ContinuousSegmentName(const std::string& camera, std::int64_t startMs,
                                  const std::string& extension = "avi");

// Local calendar time to milliseconds since the epoch and back; -1 for a
// time that is no real date.
std::int64_t LocalTimeMs(int year, int month, int day, int hour, int minute, int second,
                         int milliseconds);
// [from, to) of the local calendar day that holds ms.
std::pair<std::int64_t, std::int64_t> LocalDayOf(std::int64_t ms);
// [from, to) of the local calendar day year-month-day.
std::pair<std::int64_t, std::int64_t> LocalDay(int year, int month, int day);
// Milliseconds since the epoch now.
std::int64_t NowMs();

}  // namespace qmr
