/*
 * Builds what one local day of events looks like, reading the event index once. LoadEventDay asks
 * the index for the rows reaching into the day and turns each row into a list line with fixed
 * texts. It keeps one file path per role for each line and collects clipped spans of recorded and
 * motion time. MergeSpans then sorts those spans and joins them into strip stretches. An index
 * error goes into the result's error field, and whatever rows were read are still returned.
 */
#include "storage/event_day.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace qmr {

const char* KindLabel(EventKind kind) {
  switch (kind) {
    case EventKind::Motion: return "Motion";
    case EventKind::Hand: return "By hand";
    case EventKind::Schedule: return "Schedule";
    case EventKind::Continuous: return "Round the clock";
  }
  // Reached only for a value outside the four listed kinds, which gets an empty label.
  return "";
}

std::string LengthText(std::int64_t ms) {
  // Rounds to the nearest second and never goes below zero: 1499 ms gives "0:01", 1500 ms gives
  // "0:02", and 3723000 ms gives "1:02:03".
  const std::int64_t s = std::max<std::int64_t>(0, (ms + 500) / 1000);
  char text[32];
  if (s >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  }
  return text;
}

// The spans are taken by value so they can be sorted in place. A span joins the previous merged
// one when it starts no later than that one's end plus gapMs. With gapMs 1000, [0,5000] and
// [5800,9000] become [0,9000], while [6001,7000] would stay apart.
std::vector<TimeSpan> MergeSpans(std::vector<TimeSpan> spans, std::int64_t gapMs) {
  std::sort(spans.begin(), spans.end(),
            [](const TimeSpan& a, const TimeSpan& b) { return a.fromMs < b.fromMs; });
  std::vector<TimeSpan> merged;
  for (const TimeSpan& s : spans) {
    // Empty or reversed spans are dropped, including spans of events that were clipped away
    // entirely by the day bounds.
    if (s.toMs <= s.fromMs) continue;
    if (!merged.empty() && s.fromMs <= merged.back().toMs + gapMs) {
      merged.back().toMs = std::max(merged.back().toMs, s.toMs);
    } else {
      merged.push_back(s);
    }
  }
  return merged;
}

EventDay LoadEventDay(EventIndex& index, const std::string& camera, int year, int month, int day,
                      std::int64_t nowMs) {
  EventDay result;
  const auto [from, to] = LocalDay(year, month, day);
  result.dayFromMs = from;
  result.dayToMs = to;
  // A negative start from LocalDay marks a date that does not exist, such as month 13.
  if (from < 0) {
    result.error = "no such day";
    return result;
  }
  if (!index.IsOpen()) {
    // The index's own error text is preferred because it carries the reason the open failed.
    result.error = index.LastError().empty() ? "the event index is not open" : index.LastError();
    return result;
  }
  std::vector<EventRow> rows = index.Query(camera, from, to);
  // The error is kept only when nothing came back, so rows that were read are still shown.
  if (rows.empty() && !index.LastError().empty()) result.error = index.LastError();
  result.lines.reserve(rows.size());
  std::vector<TimeSpan> recorded, motion;
  for (EventRow& row : rows) {
    EventLine line;
    line.id = row.id;
    line.camera = std::move(row.camera);
    line.kind = row.kind;
    line.startMs = row.startMs;
    line.endMs = row.endMs;
    line.keep = row.keep;
    // Files arrive recording first, then pictures, then archives; a role other than recording or
    // picture fills the archive slot, and only pictures replace an earlier choice, by the smallest
    // path.
    for (const EventFile& f : row.files) {
      std::string* slot = f.role == FileRole::Recording ? &line.recording
                          : f.role == FileRole::Picture ? &line.picture
                                                        : &line.archive;
      // The first picture of a period is the one that shows what began it.
      if (slot->empty() || (f.role == FileRole::Picture && f.path < *slot)) *slot = f.path;
    }
    // The start is truncated to whole seconds and shown in the machine's local time zone.
    const std::time_t t = static_cast<std::time_t>(row.startMs / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    line.startText = text;
    // A running event (endMs -1) reaches to now on the strip, but never to a time before its own
    // start.
    const std::int64_t end = row.endMs >= 0 ? row.endMs : std::max(nowMs, row.startMs);
    line.lengthText = row.endMs >= 0 ? LengthText(row.endMs - row.startMs) : "running";
    line.kindText = KindLabel(row.kind);
    // Clipping to [from, to) keeps an event that began yesterday or runs into tomorrow inside the
    // strip.
    const TimeSpan span{std::max(row.startMs, from), std::min(end, to)};
    if (!line.recording.empty()) recorded.push_back(span);
    if (row.kind == EventKind::Motion) motion.push_back(span);
    result.lines.push_back(std::move(line));
  }
  // Segments a second apart are one stretch on the strip.
  result.recorded = MergeSpans(std::move(recorded), 1000);
  // Motion periods join only when they touch or overlap; there is no slack between them.
  result.motion = MergeSpans(std::move(motion), 0);
  return result;
}

}  // namespace qmr
