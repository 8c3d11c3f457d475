/*
 * Draws a day as a horizontal strip and turns mouse positions back into times. SetDay, SetCursor
 * and SetRange store the day bounds, the spans, the playback cursor and the export range, then
 * repaint. XOf and TimeAt map between milliseconds and pixels inside a fixed side margin. OnPaint
 * uses XOf, and OnMouse uses TimeAt to move the cursor and call the seek callback.
 */
#include "dialogs/timeline_strip.h"

#include <wx/dcbuffer.h>

#include <algorithm>

namespace qmr {

namespace {
// Pixels left empty at each side, so the first and last hours are not drawn on the very edge.
constexpr int kMargin = 8;
}

TimelineStrip::TimelineStrip(wxWindow* parent)
    : wxWindow(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 56), wxFULL_REPAINT_ON_RESIZE) {
  // The paint background style is required for wxAutoBufferedPaintDC, and OnPaint clears the whole
  // area itself.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetMinSize(wxSize(240, 56));
  Bind(wxEVT_PAINT, &TimelineStrip::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &TimelineStrip::OnMouse, this);
  Bind(wxEVT_MOTION, &TimelineStrip::OnMouse, this);
  Bind(wxEVT_LEFT_UP, &TimelineStrip::OnMouse, this);
  SetToolTip("Recorded time (blue) and motion (red); click or drag to play from there");
}

void TimelineStrip::SetDay(std::int64_t dayFromMs, std::int64_t dayToMs,
                           std::vector<TimeSpan> recorded, std::vector<TimeSpan> motion) {
  from_ = dayFromMs;
  // Keeps to_ above from_, so XOf and TimeAt never divide by zero. A day given with equal bounds
  // becomes one millisecond long.
  to_ = std::max(dayToMs, dayFromMs + 1);
  recorded_ = std::move(recorded);
  motion_ = std::move(motion);
  Refresh();
}

void TimelineStrip::SetCursor(std::int64_t ms) {
  // Drag steps often land on the same time, and skipping the repaint then avoids flicker.
  if (ms == cursor_) return;
  cursor_ = ms;
  Refresh();
}

void TimelineStrip::SetRange(std::int64_t fromMs, std::int64_t toMs) {
  rangeFrom_ = fromMs;
  rangeTo_ = toMs;
  Refresh();
}

int TimelineStrip::XOf(std::int64_t ms) const {
  const int width = std::max(1, GetClientSize().GetWidth() - 2 * kMargin);
  const std::int64_t t = std::clamp(ms, from_, to_);
  // With a 400-pixel client width, the inner width is 384, so noon of a 24-hour day lands at 8 +
  // 192 = 200. Times outside the day are pinned to its ends.
  return kMargin + static_cast<int>((t - from_) * width / (to_ - from_));
}

std::int64_t TimelineStrip::TimeAt(int x) const {
  const int width = std::max(1, GetClientSize().GetWidth() - 2 * kMargin);
  const int px = std::clamp(x - kMargin, 0, width);
  // The right edge would map to to_ itself, so the result is capped at to_ - 1 to keep it inside
  // the day.
  return std::min(to_ - 1, from_ + (to_ - from_) * px / width);
}

void TimelineStrip::OnMouse(wxMouseEvent& event) {
  if (event.LeftDown()) {
    // Capturing keeps drag events coming when the mouse leaves the strip, and TimeAt pins those
    // positions to the ends.
    CaptureMouse();
  } else if (event.LeftUp()) {
    if (HasCapture()) ReleaseMouse();
  } else if (!(event.Dragging() && event.LeftIsDown())) {
    return;
  }
  const std::int64_t t = TimeAt(event.GetX());
  SetCursor(t);
  if (seek_) seek_(t);
}

void TimelineStrip::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  const wxSize size = GetClientSize();
  dc.SetBackground(wxBrush(wxColour(48, 48, 48)));
  dc.Clear();
  const int bandTop = 18, bandHeight = size.GetHeight() - bandTop - 6;
  const int left = XOf(from_), right = XOf(to_);
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.SetBrush(wxBrush(wxColour(80, 80, 80)));
  dc.DrawRectangle(left, bandTop, right - left, bandHeight);
  // The export range under everything else.
  if (rangeTo_ > rangeFrom_) {
    dc.SetBrush(wxBrush(wxColour(200, 180, 60)));
    const int a = XOf(rangeFrom_), b = XOf(rangeTo_);
    dc.DrawRectangle(a, bandTop - 4, std::max(2, b - a), bandHeight + 8);
  }
  dc.SetBrush(wxBrush(wxColour(60, 120, 220)));
  for (const TimeSpan& s : recorded_) {
    const int a = XOf(s.fromMs), b = XOf(s.toMs);
    dc.DrawRectangle(a, bandTop, std::max(1, b - a), bandHeight);
  }
  // Motion marks at least two pixels wide, so that a short one shows.
  dc.SetBrush(wxBrush(wxColour(230, 50, 40)));
  const int motionTop = bandTop + bandHeight / 3;
  for (const TimeSpan& s : motion_) {
    const int a = XOf(s.fromMs), b = XOf(s.toMs);
    dc.DrawRectangle(a, motionTop, std::max(2, b - a), bandHeight - bandHeight / 3);
  }
  // Hours: a tick each, a number every three.
  dc.SetPen(wxPen(wxColour(190, 190, 190)));
  dc.SetTextForeground(wxColour(220, 220, 220));
  dc.SetFont(GetFont().Scaled(0.8f));
  // Adding half an hour rounds the day to the nearest hour, giving 24 for a normal day and 25 or
  // 23 for days one hour longer or shorter.
  const int hours = static_cast<int>((to_ - from_ + 1800000) / 3600000);
  for (int h = 0; h <= hours; ++h) {
    const int x = XOf(from_ + h * 3600000LL);
    dc.DrawLine(x, bandTop - 3, x, bandTop);
    // The number is left off the final tick so that it does not run past the right end.
    if (h % 3 == 0 && h < hours) dc.DrawText(wxString::Format("%02d", h), x + 2, 1);
  }
  // A cursor of -1, or any time outside the day, draws no line.
  if (cursor_ >= from_ && cursor_ < to_) {
    dc.SetPen(wxPen(wxColour(255, 255, 255), 2));
    const int x = XOf(cursor_);
    dc.DrawLine(x, 12, x, size.GetHeight());
  }
}

}  // namespace qmr
