// What the Events window shows of one day: the events of a camera (or of
// every camera) with the texts of their list line, and the spans of the
// 24-hour strip (recorded time, motion periods), read from the event index
// in one query. Made on a worker thread; nothing here touches a window.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "storage/event_index.h"

namespace qmr {

struct EventLine {
  std::int64_t id = 0;
  std::string camera;
  EventKind kind = EventKind::Hand;
  std::int64_t startMs = 0;
  std::int64_t endMs = -1;  // -1 while it records
  bool keep = false;
  std::string recording;  // its recording, "" when none
  std::string picture;    // its first motion picture, "" when none
  std::string archive;    // its picture archive, "" when none
  // The texts of its line: "09:37:17", "0:20" / "1:02:03" / "running",
  // "Motion".
  std::string startText;
  std::string lengthText;
  std::string kindText;
};

struct TimeSpan {
  std::int64_t fromMs = 0;
  std::int64_t toMs = 0;
};

struct EventDay {
  std::int64_t dayFromMs = 0;  // [from, to) of the local day
  std::int64_t dayToMs = 0;
  std::vector<EventLine> lines;     // oldest first
  std::vector<TimeSpan> recorded;   // time with a recording, merged, within the day
  std::vector<TimeSpan> motion;     // motion periods, merged, within the day
  std::string error;                // why the index could not be read ("" when it could)
};

// The events of camera ("" = every camera) on the local day year-month-day.
// nowMs stands in for the end of a running recording.
EventDay LoadEventDay(EventIndex& index, const std::string& camera, int year, int month, int day,
                      std::int64_t nowMs);

// Spans sorted and joined where they overlap or lie closer than gapMs.
std::vector<TimeSpan> MergeSpans(std::vector<TimeSpan> spans, std::int64_t gapMs);

// What the list calls a kind: "Motion", "By hand", "Schedule", "Round the clock".
const char* KindLabel(EventKind kind);

// "0:20", "12:05", "1:02:03" for a length in milliseconds.
std::string LengthText(std::int64_t ms);

}  // namespace qmr
