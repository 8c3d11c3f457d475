/*
 * Turns the program's own file names back into camera, kind, file role and start time, and builds
 * the name of a round-the-clock segment. Time is local calendar time throughout: LocalTimeMs is
 * the single gate that rejects impossible dates, and both ParseOwnName and LocalDay rely on it, so
 * a name with an unreal date is never read as one of ours. KindText and KindFromText convert
 * between EventKind and its stored text through one table.
 */
#include "storage/event_names.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>

namespace qmr {

namespace {

// Indexed by the EventKind value, so the order here must stay Motion, Hand, Schedule, Continuous.
constexpr const char* kKindTexts[] = {"motion", "hand", "schedule", "continuous"};

// "YYYY-MM-DD-HH-MM-SS" with an optional "-mmm" in groups first to first+6.
std::int64_t TimeOf(const std::smatch& m, std::size_t first, bool withMs) {
  // The groups hold only digits, because the regex matched them as \d, so stoi cannot throw here.
  auto field = [&](std::size_t i) { return std::stoi(m[first + i].str()); };
  return LocalTimeMs(field(0), field(1), field(2), field(3), field(4), field(5),
                     withMs ? field(6) : 0);
}

}  // namespace

const char* KindText(EventKind kind) { return kKindTexts[static_cast<int>(kind)]; }

std::optional<EventKind> KindFromText(const std::string& text) {
  // The 4 is the number of entries in kKindTexts; text that matches none of them gives nullopt.
  for (int i = 0; i < 4; ++i) {
    if (text == kKindTexts[i]) return static_cast<EventKind>(i);
  }
  return std::nullopt;
}

std::int64_t LocalTimeMs(int year, int month, int day, int hour, int minute, int second,
                         int milliseconds) {
  // Cheap range checks come before mktime, because mktime would otherwise normalise an
  // out-of-range value into a neighbouring time; a second of 60 is let through.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60 ||
      milliseconds > 999 || year < 1970 || hour < 0 || minute < 0 || second < 0 ||
      milliseconds < 0) {
    return -1;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A value of -1 lets mktime decide whether daylight saving applies at that local time.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // mktime moves 31 February on to March: such a name is no time of ours.
  if (t == static_cast<std::time_t>(-1) || tm.tm_mday != day || tm.tm_mon != month - 1) return -1;
  return static_cast<std::int64_t>(t) * 1000 + milliseconds;
}

// A day is [midnight, next midnight); from is -1 when the date is not real.
std::pair<std::int64_t, std::int64_t> LocalDay(int year, int month, int day) {
  const std::int64_t from = LocalTimeMs(year, month, day, 0, 0, 0, 0);
  // The next day by the calendar, so that a day of 23 or 25 hours is whole.
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  // mktime normalises the day after the last of the month into the 1st of the next month, so no
  // month arithmetic is needed here.
  tm.tm_mday = day + 1;
  tm.tm_isdst = -1;
  const std::time_t next = std::mktime(&tm);
  return {from, static_cast<std::int64_t>(next) * 1000};
}

std::pair<std::int64_t, std::int64_t> LocalDayOf(std::int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  return LocalDay(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Patterns are tried in order and the first match wins; the greedy camera group takes everything
// up to the space before the time, so camera names that contain spaces survive.
std::optional<OwnName> ParseOwnName(const std::string& name) {
  static const std::regex kHand(
      R"((.+) (\d{4})-(\d{2})-(\d{2})-(\d{2})-(\d{2})-(\d{2})( \(\d+\))?\.avi)");
  static const std::regex kMotion(
      R"(Motion-(.+) (\d{4})-(\d{2})-(\d{2})-(\d{2})-(\d{2})-(\d{2})-(\d{3})\.(avi|jpg))");
  static const std::regex kArchive(
      R"(Motion-(\d{4})-(\d{2})-(\d{2})-(\d{2})-(\d{2})-(\d{2})-(\d{3})\.zip)");
  static const std::regex kContinuous(
      R"(Continuous-(.+) (\d{4})-(\d{2})-(\d{2})-(\d{2})-(\d{2})-(\d{2})-(\d{3})\.(avi|mkv|mp4))");
  std::smatch m;
  OwnName own;
  if (std::regex_match(name, m, kArchive)) {
    own.role = FileRole::Archive;
    own.kind = EventKind::Motion;
    own.startMs = TimeOf(m, 1, true);
  } else if (std::regex_match(name, m, kMotion)) {
    // Group 9 is the extension, after camera (1) and the seven time fields (2–8).
    own.role = m[9].str() == "jpg" ? FileRole::Picture : FileRole::Recording;
    own.kind = EventKind::Motion;
    own.camera = m[1].str();
    own.startMs = TimeOf(m, 2, true);
  } else if (std::regex_match(name, m, kContinuous)) {
    // A Continuous segment keeps the default Recording role, whatever its container extension.
    own.kind = EventKind::Continuous;
    own.camera = m[1].str();
    own.startMs = TimeOf(m, 2, true);
  } else if (std::regex_match(name, m, kHand)) {
    own.kind = EventKind::Hand;
    own.camera = m[1].str();
    // Hand names carry no milliseconds, so their start falls on a whole second.
    own.startMs = TimeOf(m, 2, false);
  } else {
    return std::nullopt;
  }
  // TimeOf gives -1 for an unreal date such as day 31 of a 30-day month, and that rejects the
  // whole name.
  if (own.startMs < 0) return std::nullopt;
  return own;
}

std::string ContinuousSegmentName(const std::string& camera, std::int64_t startMs,
                                  const std::string& extension) {
  // The layout matches the kContinuous pattern of ParseOwnName, so the segment can be found again
  // when the index is rebuilt from the folders.
  const std::time_t t = static_cast<std::time_t>(startMs / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d-%02d-%02d-%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(startMs % 1000));
  return "Continuous-" + camera + " " + stamp + "." + extension;
}

}  // namespace qmr
