// The 24-hour strip of the Events window: a day from left to right, recorded
// time as a blue band, motion periods as red marks over it, the hours
// marked, a line where playback is and the range chosen for export. A click
// or a drag asks to play from that time.
#pragma once

#include <wx/window.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "storage/event_day.h"

namespace qmr {

class TimelineStrip : public wxWindow {
 public:
  explicit TimelineStrip(wxWindow* parent);

  void SetDay(std::int64_t dayFromMs, std::int64_t dayToMs, std::vector<TimeSpan> recorded,
              std::vector<TimeSpan> motion);
  // -1: no line.
  void SetCursor(std::int64_t ms);
  // The export range; from == to: none.
  void SetRange(std::int64_t fromMs, std::int64_t toMs);
  // Called on a click and on each step of a drag, with the time under the
  // mouse.
  void OnSeek(std::function<void(std::int64_t ms)> seek) { seek_ = std::move(seek); }

  // Where a time is drawn and which time a point shows.
  int XOf(std::int64_t ms) const;
  std::int64_t TimeAt(int x) const;
  std::int64_t CursorMs() const { return cursor_; }

 private:
  void OnPaint(wxPaintEvent& event);
  void OnMouse(wxMouseEvent& event);

  std::int64_t from_ = 0, to_ = 86400000;
  std::vector<TimeSpan> recorded_, motion_;
  std::int64_t cursor_ = -1;
  std::int64_t rangeFrom_ = 0, rangeTo_ = 0;
  std::function<void(std::int64_t)> seek_;
};

}  // namespace qmr
