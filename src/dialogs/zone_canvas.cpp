/*
 * A scrolled canvas that shows a picture, scaled down to fit if needed, and lets the user place,
 * select, move and resize rectangular zones and draw and edit polygons over it. Shapes are kept in
 * picture coordinates: ToPicture undoes scrolling and scale_ for mouse positions, and ToWindow
 * scales back for drawing. A press tries, in turn, drafting, placing a pending zone, grabbing a
 * vertex, a handle or a zone, then selecting a polygon. Motion past kDragThreshold turns press
 * mode 1 into drag mode 2, OnPaint previews the drag, and release commits it. Select clears the
 * polygon selection and SelectPolygon clears the zone selection, so at most one of the two is
 * selected.
 */
#include "dialogs/zone_canvas.h"

#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/pen.h>

#include <algorithm>
#include <climits>
#include <cmath>

namespace qmr {

namespace {

wxColour ToColour(const Rgb& rgb) { return wxColour(rgb.red, rgb.green, rgb.blue); }

// Floors, then clamps to ±1e9 before the cast so a huge value cannot overflow int; -0.5 gives -1.
int Floor(double value) {
  return static_cast<int>(std::clamp(std::floor(value), -1e9, 1e9));
}

// Whole-pixel distance, truncated and capped at 1e15 to fit long long; points 3.9 apart give 3.
long long TruncatedDistance(double a, double b) {
  return static_cast<long long>(std::clamp(std::trunc(std::fabs(a - b)), 0.0, 1e15));
}

}  // namespace

// image_ keeps the full-size picture for rescaling, while picture_ is what gets drawn; it stays
// full size until FitInto.
ZoneCanvas::ZoneCanvas(wxWindow* parent, wxWindowID id, const wxImage& picture)
    : wxScrolledCanvas(parent, id, wxDefaultPosition, wxDefaultSize,
                       wxFULL_REPAINT_ON_RESIZE | wxBORDER_NONE),
      image_(picture),
      picture_(picture),
      pictureWidth_(picture.GetWidth()),
      pictureHeight_(picture.GetHeight()) {
  // With the paint background style, OnPaint clears the background itself into a buffered DC.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  SetVirtualSize(pictureWidth_, pictureHeight_);
  SetScrollRate(10, 10);
  Bind(wxEVT_PAINT, &ZoneCanvas::OnPaint, this);
  Bind(wxEVT_LEFT_DOWN, &ZoneCanvas::OnLeftDown, this);
  // A double click also goes to OnLeftDown, where it closes a polygon being drafted.
  Bind(wxEVT_LEFT_DCLICK, &ZoneCanvas::OnLeftDown, this);
  Bind(wxEVT_MOTION, &ZoneCanvas::OnMotion, this);
  Bind(wxEVT_LEFT_UP, &ZoneCanvas::OnLeftUp, this);
  Bind(wxEVT_MOUSE_CAPTURE_LOST, &ZoneCanvas::OnCaptureLost, this);
}

ZoneCanvas::~ZoneCanvas() {
  // Releases a mouse capture still held from an unfinished drag.
  if (HasCapture()) ReleaseMouse();
}

void ZoneCanvas::FitInto(const wxSize& most) {
  // The scale never exceeds 1, so the picture is shrunk to fit but never enlarged. For example,
  // 1280 by 960 into 640 by 600 gives min(1, 0.5, 0.625) = 0.5 and a 640 by 480 bitmap. A zero
  // dimension keeps scale 1.
  double scale = 1.0;
  if (pictureWidth_ > 0 && pictureHeight_ > 0 && most.x > 0 && most.y > 0) {
    scale = std::min({1.0, static_cast<double>(most.x) / pictureWidth_,
                      static_cast<double>(most.y) / pictureHeight_});
  }
  scale_ = scale;
  // At least 1 pixel each way, so a tiny scale still gives a valid bitmap size.
  const int w = std::max(1, static_cast<int>(std::lround(pictureWidth_ * scale)));
  const int h = std::max(1, static_cast<int>(std::lround(pictureHeight_ * scale)));
  picture_ = scale < 1.0 && image_.IsOk() ? wxBitmap(image_.Scale(w, h, wxIMAGE_QUALITY_HIGH))
                                          : wxBitmap(image_);
  // Virtual and minimum size follow the bitmap actually shown.
  SetVirtualSize(w, h);
  SetMinSize(wxSize(w, h));
  Refresh();
}

wxPoint ZoneCanvas::ToPicture(const wxPoint& window) const {
  // Undoes scrolling, then scaling: at scale 0.5, unscrolled point (101, 50) becomes picture point
  // (202, 100).
  const wxPoint at = CalcUnscrolledPosition(window);
  return wxPoint(Floor(at.x / scale_), Floor(at.y / scale_));
}

int ZoneCanvas::ToWindow(double v) const { return Floor(v * scale_); }

void ZoneCanvas::Report(const std::string& message) const {
  // Messages are dropped when no error sink is set.
  if (errorSink_) errorSink_(message);
}

wxPoint ZoneCanvas::OnPicture(const wxPoint& point) const {
  // The range is inclusive, so a point on the far edge, x equal to the width, is allowed.
  return wxPoint(std::clamp(point.x, 0, pictureWidth_), std::clamp(point.y, 0, pictureHeight_));
}

void ZoneCanvas::StartPolygon(bool mask) {
  // A pending zone not yet placed is discarded, since clicks now add vertices instead of placing
  // it. Any earlier draft restarts empty.
  Select(nullptr);
  if (pending_ != nullptr) {
    Zone* dropped = pending_;
    pending_ = nullptr;
    std::erase_if(zones_, [dropped](const std::unique_ptr<Zone>& z) { return z.get() == dropped; });
  }
  drafting_ = true;
  draft_ = ZonePolygon{mask, {}};
  Refresh();
}

bool ZoneCanvas::ClosePolygon() {
  if (!drafting_) return false;
  // A rejected draft stays open with its points so the user can keep adding; the reason is
  // reported.
  const std::string why = CheckPolygon(draft_);
  if (!why.empty()) {
    Report(why);
    return false;
  }
  drafting_ = false;
  polygons_.push_back(draft_);
  draft_.points.clear();
  // The new polygon becomes selected, which also deselects any zone.
  SelectPolygon(static_cast<int>(polygons_.size()) - 1);
  return true;
}

void ZoneCanvas::CancelPolygon() {
  drafting_ = false;
  draft_.points.clear();
  Refresh();
}

void ZoneCanvas::AppendPolygon(const ZonePolygon& polygon) {
  // Unlike ClosePolygon, this runs no CheckPolygon and changes no selection.
  polygons_.push_back(polygon);
  Refresh();
}

void ZoneCanvas::SelectPolygon(int index) {
  selected_ = nullptr;
  // An out-of-range index clears the polygon selection; the zone selection is cleared either way.
  selectedPolygon_ = index >= 0 && index < static_cast<int>(polygons_.size()) ? index : -1;
  Refresh();
}

int ZoneCanvas::VertexAt(const wxPoint& point) const {
  if (selectedPolygon_ < 0) return -1;
  // Only the selected polygon's vertices can be grabbed. The reach is half a handle plus one
  // window pixel, in picture pixels; a handle size of 8 at scale 0.5 would give 10. The first
  // vertex within reach wins.
  const double reach = (kHandleSize / 2 + 1) / scale_;
  const auto& points = polygons_[static_cast<size_t>(selectedPolygon_)].points;
  for (size_t i = 0; i < points.size(); ++i) {
    if (std::abs(point.x - points[i].x) <= reach && std::abs(point.y - points[i].y) <= reach) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int ZoneCanvas::PolygonAt(const wxPoint& point) const {
  // The last drawn lies on top.
  for (int i = static_cast<int>(polygons_.size()) - 1; i >= 0; --i) {
    // Offsetting by 0.5 tests the centre of the pixel under the pointer.
    if (PolygonContains(polygons_[static_cast<size_t>(i)], point.x + 0.5, point.y + 0.5)) return i;
  }
  return -1;
}

void ZoneCanvas::SetColours(const Rgb& sensible, const Rgb& mask, const Rgb& highlight) {
  sensibleColour_ = sensible;
  maskColour_ = mask;
  highlightColour_ = highlight;
  // Existing zones are recoloured here; polygons take their colour at draw time.
  for (auto& zone : zones_) zone->SetColour(zone->IsMask() ? maskColour_ : sensibleColour_);
  Refresh();
}

void ZoneCanvas::AppendZone(std::unique_ptr<Zone> zone) {
  // The canvas takes ownership and records itself as the zone's owner.
  zone->owner = this;
  zone->SetColour(zone->IsMask() ? maskColour_ : sensibleColour_);
  zones_.push_back(std::move(zone));
  Refresh();
}

void ZoneCanvas::AddPendingZone(int kind) {
  // Any earlier pending zone is discarded. The new one sits at 0,0, selected, until the next click
  // places it centred on the pointer.
  Select(nullptr);
  if (pending_ != nullptr) {
    Zone* dropped = pending_;
    pending_ = nullptr;
    std::erase_if(zones_, [dropped](const std::unique_ptr<Zone>& z) { return z.get() == dropped; });
  }
  AppendZone(MakeZone(kind));
  Zone* zone = zones_.back().get();
  zone->MoveTo(0, 0);
  pending_ = zone;
  Select(zone);
}

bool ZoneCanvas::DeleteSelected() {
  // A selected polygon is deleted in preference to a zone; with neither selected, nothing happens
  // and false is returned.
  if (selectedPolygon_ >= 0) {
    polygons_.erase(polygons_.begin() + selectedPolygon_);
    selectedPolygon_ = -1;
    dragVertex_ = -1;
    dragMode_ = 0;
    Refresh();
    return true;
  }
  if (selected_ == nullptr) return false;
  Zone* doomed = selected_;
  Select(nullptr);
  // pending_ and dragZone_ point into zones_, so they are cleared before the zone is destroyed.
  if (pending_ == doomed) pending_ = nullptr;
  if (dragZone_ == doomed) {
    dragZone_ = nullptr;
    dragMode_ = 0;
  }
  std::erase_if(zones_, [doomed](const std::unique_ptr<Zone>& z) { return z.get() == doomed; });
  Refresh();
  return true;
}

void ZoneCanvas::ClearZones() {
  Select(nullptr);
  pending_ = nullptr;
  dragZone_ = nullptr;
  dragMode_ = 0;
  zones_.clear();
  polygons_.clear();
  selectedPolygon_ = -1;
  dragVertex_ = -1;
  // CancelPolygon also drops any draft and repaints.
  CancelPolygon();
}

void ZoneCanvas::SelectIndex(int index) {
  // An out-of-range index clears the selection.
  Select(index >= 0 && index < static_cast<int>(zones_.size()) ? zones_[index].get() : nullptr);
}

void ZoneCanvas::Select(Zone* zone) {
  selected_ = zone;
  selectedPolygon_ = -1;
  Refresh();
}

wxPoint ZoneCanvas::PicturePoint(const wxMouseEvent& event) const {
  return ToPicture(event.GetPosition());
}

std::array<wxPoint, 8> ZoneCanvas::HandlePoints(const Zone& zone) const {
  // Order: left middle, top-left, bottom-left, right middle, top-right, bottom-right, top middle,
  // bottom middle; HandleAt returns an index in this order.
  const int l = Floor(zone.left), t = Floor(zone.top), r = Floor(zone.right),
            b = Floor(zone.bottom);
  const int mx = Floor((zone.left + zone.right) / 2), my = Floor((zone.top + zone.bottom) / 2);
  return {wxPoint(l, my), wxPoint(l, t), wxPoint(l, b), wxPoint(r, my),
          wxPoint(r, t),  wxPoint(r, b), wxPoint(mx, t), wxPoint(mx, b)};
}

int ZoneCanvas::HandleAt(const wxPoint& point) const {
  if (selected_ == nullptr) return -1;
  const auto points = HandlePoints(*selected_);
  // Half a handle in picture pixels. Where handles overlap on a small zone, the earlier entry in
  // HandlePoints wins.
  const double half = (kHandleSize / 2) / scale_;
  for (int i = 0; i < 8; ++i) {
    if (std::abs(point.x - points[i].x) <= half && std::abs(point.y - points[i].y) <= half) {
      return i;
    }
  }
  return -1;
}

Zone* ZoneCanvas::ZoneAt(const wxPoint& point) const {
  // Among zones containing the point, the one whose nearest edge is closest wins, and ties keep
  // the earlier zone. For point (50, 50) with zone A spanning 0..200 and zone B spanning 40..100
  // both ways, A's nearest edge is 50 away and B's is 10, so B is chosen.
  Zone* best = nullptr;
  long long bestDistance = LLONG_MAX;
  const double x = point.x, y = point.y;
  for (const auto& zone : zones_) {
    if (!zone->Contains(x, y)) continue;
    const long long distance =
        std::min({TruncatedDistance(x, zone->left), TruncatedDistance(x, zone->right),
                  TruncatedDistance(y, zone->top), TruncatedDistance(y, zone->bottom)});
    if (distance < bestDistance) {
      bestDistance = distance;
      best = zone.get();
    }
  }
  return best;
}

void ZoneCanvas::Place(Zone& zone, const wxPoint& centre) {
  const double width = zone.right - zone.left;
  const double height = zone.bottom - zone.top;
  // Example: a 100-wide zone clicked at x 30 gets left -20, clamped to 0 on a picture at least 100
  // wide.
  double left = centre.x - width / 2;
  double top = centre.y - height / 2;
  // Zones stay on the picture when they fit: only the picture is examined.
  if (width <= pictureWidth_) left = std::clamp(left, 0.0, pictureWidth_ - width);
  if (height <= pictureHeight_) top = std::clamp(top, 0.0, pictureHeight_ - height);
  zone.MoveTo(std::floor(left), std::floor(top));
}

void ZoneCanvas::Candidate(const wxPoint& point, double& left, double& top, double& right,
                           double& bottom) const {
  left = startLeft_;
  top = startTop_;
  right = startRight_;
  bottom = startBottom_;
  // Moving the body: the zone shifts by the pointer's offset from the press and stays on the
  // picture when it fits.
  if (dragHandle_ < 0) {
    const double width = right - left;
    const double height = bottom - top;
    double newLeft = startLeft_ + (point.x - pressPoint_.x);
    double newTop = startTop_ + (point.y - pressPoint_.y);
    if (width <= pictureWidth_) newLeft = std::clamp(newLeft, 0.0, pictureWidth_ - width);
    if (height <= pictureHeight_) newTop = std::clamp(newTop, 0.0, pictureHeight_ - height);
    left = newLeft;
    top = newTop;
    right = newLeft + width;
    bottom = newTop + height;
    return;
  }
  // Resizing: the pointer is clamped onto the picture, and each moved edge stays at least
  // kMinimumSize from the opposite edge's starting position. Dragging the left edge past the right
  // edge stops at right minus kMinimumSize.
  const double px = std::clamp(point.x, 0, pictureWidth_);
  const double py = std::clamp(point.y, 0, pictureHeight_);
  const bool moveLeft = dragHandle_ == kLeftEdge || dragHandle_ == kTopLeft ||
                        dragHandle_ == kBottomLeft;
  const bool moveRight = dragHandle_ == kRightEdge || dragHandle_ == kTopRight ||
                         dragHandle_ == kBottomRight;
  const bool moveTop = dragHandle_ == kTopLeft || dragHandle_ == kTopRight ||
                       dragHandle_ == kTopEdge;
  const bool moveBottom = dragHandle_ == kBottomLeft || dragHandle_ == kBottomRight ||
                          dragHandle_ == kBottomEdge;
  if (moveLeft) left = std::min(px, startRight_ - kMinimumSize);
  if (moveRight) right = std::max(px, startLeft_ + kMinimumSize);
  if (moveTop) top = std::min(py, startBottom_ - kMinimumSize);
  if (moveBottom) bottom = std::max(py, startTop_ + kMinimumSize);
}

void ZoneCanvas::OnLeftDown(wxMouseEvent& event) {
  const wxPoint point = PicturePoint(event);
  SetFocus();
  if (drafting_) {
    const wxPoint at = OnPicture(point);
    const ZonePoint p{at.x, at.y};
    const double reach = (kHandleSize / 2 + 1) / scale_;
    // At least three points are needed before a click near the first one closes the draft; a
    // double click closes it at any count.
    const bool onFirst = draft_.points.size() >= 3 &&
                         std::abs(p.x - draft_.points[0].x) <= reach &&
                         std::abs(p.y - draft_.points[0].y) <= reach;
    if (onFirst || event.GetEventType() == wxEVT_LEFT_DCLICK) {
      ClosePolygon();
    } else if (draft_.points.empty() || !(draft_.points.back() == p)) {
      draft_.points.push_back(p);
    }
    hover_ = at;
    Refresh();
    return;
  }
  // The click places the pending zone centred on itself and starts no drag.
  if (pending_ != nullptr) {
    Zone* zone = pending_;
    pending_ = nullptr;
    Place(*zone, point);
    Select(zone);
    return;
  }
  // A vertex of the selected polygon takes priority over the selected zone's handles, then zone
  // bodies, then polygons.
  dragVertex_ = VertexAt(point);
  if (dragVertex_ >= 0) {
    dragZone_ = nullptr;
    dragHandle_ = -1;
    pressPoint_ = point;
    dragPoint_ = point;
    dragMode_ = 1;
    if (!HasCapture()) CaptureMouse();
    return;
  }
  dragHandle_ = HandleAt(point);
  // A handle drags the selected zone; otherwise the zone under the point, picked by ZoneAt, is
  // selected and dragged.
  dragZone_ = dragHandle_ >= 0 ? selected_ : ZoneAt(point);
  if (dragHandle_ < 0 && dragZone_ != nullptr && dragZone_ != selected_) Select(dragZone_);
  if (dragZone_ == nullptr) {
    const int polygon = PolygonAt(point);
    if (polygon >= 0) {
      // A click inside a polygon selects it and starts no drag.
      SelectPolygon(polygon);
      dragMode_ = 0;
      return;
    }
  }
  if (dragZone_ != nullptr) {
    startLeft_ = dragZone_->left;
    startTop_ = dragZone_->top;
    startRight_ = dragZone_->right;
    startBottom_ = dragZone_->bottom;
  }
  // A press on empty picture still enters press mode, so the release can clear the selection.
  pressPoint_ = point;
  dragPoint_ = point;
  dragMode_ = 1;
  if (!HasCapture()) CaptureMouse();
}

void ZoneCanvas::OnMotion(wxMouseEvent& event) {
  const wxPoint point = PicturePoint(event);
  if (drafting_) {
    hover_ = OnPicture(point);
    Refresh();
    return;
  }
  // Only a press on a zone or a vertex, with the button still down, can become a drag.
  if (dragMode_ == 0 || (dragZone_ == nullptr && dragVertex_ < 0) || !event.LeftIsDown()) return;
  if (dragMode_ == 1) {
    // Motion within kDragThreshold of the press stays a click, so a slight tremor moves nothing.
    if (std::abs(point.x - pressPoint_.x) <= kDragThreshold &&
        std::abs(point.y - pressPoint_.y) <= kDragThreshold) {
      return;
    }
    dragMode_ = 2;
  }
  dragPoint_ = point;
  Refresh();
}

void ZoneCanvas::OnLeftUp(wxMouseEvent& event) {
  if (HasCapture()) ReleaseMouse();
  if (dragMode_ == 0) return;
  const wxPoint point = PicturePoint(event);
  // The moved vertex replaces the polygon only if CheckPolygon accepts the changed copy.
  if (dragMode_ == 2 && dragVertex_ >= 0 && selectedPolygon_ >= 0) {
    ZonePolygon moved = polygons_[static_cast<size_t>(selectedPolygon_)];
    const wxPoint at = OnPicture(point);
    moved.points[static_cast<size_t>(dragVertex_)] = ZonePoint{at.x, at.y};
    const std::string why = CheckPolygon(moved);
    if (why.empty()) {
      polygons_[static_cast<size_t>(selectedPolygon_)] = moved;
    } else {
      Report(why);  // the polygon keeps its shape
    }
  } else if (dragMode_ == 2 && dragZone_ != nullptr) {
    double left, top, right, bottom;
    // The zone takes the same rectangle the dotted preview showed.
    Candidate(point, left, top, right, bottom);
    dragZone_->left = left;
    dragZone_->top = top;
    dragZone_->right = right;
    dragZone_->bottom = bottom;
    Select(dragZone_);
  } else if (dragVertex_ >= 0) {
    // A press on a point without a drag keeps the selection.
  } else if (dragZone_ == nullptr) {
    // A click on empty picture clears the selection.
    Select(nullptr);
  }
  // Every path ends with the drag state reset.
  dragMode_ = 0;
  dragZone_ = nullptr;
  dragHandle_ = -1;
  dragVertex_ = -1;
  Refresh();
}

void ZoneCanvas::OnCaptureLost(wxMouseCaptureLostEvent&) {
  // The drag is abandoned and nothing is committed.
  dragVertex_ = -1;
  dragMode_ = 0;
  dragZone_ = nullptr;
  dragHandle_ = -1;
  Refresh();
}

void ZoneCanvas::DrawZone(wxDC& dc, const Zone& zone, int mode) const {
  // Mode 0 uses the zone's normal colour, 1 the highlight, 2 white.
  Rgb colour = zone.IsMask() ? maskColour_ : sensibleColour_;
  if (mode == 1) colour = highlightColour_;
  if (mode == 2) colour = Rgb{255, 255, 255};
  dc.SetPen(wxPen(ToColour(colour), std::max(1, zone.lineWidth), wxPENSTYLE_SOLID));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  const int l = ToWindow(std::floor(zone.left)), t = ToWindow(std::floor(zone.top));
  const int r = ToWindow(std::floor(zone.right)), b = ToWindow(std::floor(zone.bottom));
  // Edges are floored before scaling, and the +1 makes the outline include the right and bottom
  // edges.
  dc.DrawRectangle(l, t, r - l + 1, b - t + 1);
}

void ZoneCanvas::DrawHandles(wxDC& dc, const Zone& zone) const {
  dc.SetPen(wxPen(ToColour(highlightColour_), 1));
  dc.SetBrush(wxBrush(ToColour(highlightColour_)));
  const int half = kHandleSize / 2;
  for (const wxPoint& p : HandlePoints(zone)) {
    // Squares of kHandleSize window pixels centred on each handle, so their size does not change
    // with scale.
    dc.DrawRectangle(ToWindow(p.x) - half, ToWindow(p.y) - half, kHandleSize, kHandleSize);
  }
}

void ZoneCanvas::DrawPolygon(wxDC& dc, const ZonePolygon& polygon, bool selected) const {
  const Rgb colour = selected ? highlightColour_ : polygon.mask ? maskColour_ : sensibleColour_;
  dc.SetPen(wxPen(ToColour(colour), selected ? 2 : 1, wxPENSTYLE_SOLID));
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  std::vector<wxPoint> points;
  for (const ZonePoint& p : polygon.points) points.emplace_back(ToWindow(p.x), ToWindow(p.y));
  // With fewer than two points no outline is drawn.
  if (points.size() >= 2) dc.DrawPolygon(static_cast<int>(points.size()), points.data());
  if (!selected) return;
  dc.SetBrush(wxBrush(ToColour(highlightColour_)));
  const int half = kHandleSize / 2;
  for (const wxPoint& p : points) dc.DrawRectangle(p.x - half, p.y - half, kHandleSize, kHandleSize);
}

void ZoneCanvas::OnPaint(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(this);
  // DoPrepareDC shifts the origin by the scroll position, so shapes are drawn at unscrolled
  // positions.
  DoPrepareDC(dc);
  dc.SetBackground(wxBrush(GetBackgroundColour()));
  dc.Clear();
  if (picture_.IsOk()) dc.DrawBitmap(picture_, 0, 0, false);
  // Unselected zones and polygons are painted first, so the selected shapes, draft and drag
  // preview lie on top.
  for (const auto& zone : zones_) {
    if (zone.get() != selected_) DrawZone(dc, *zone, 0);
  }
  for (size_t i = 0; i < polygons_.size(); ++i) {
    if (static_cast<int>(i) != selectedPolygon_) DrawPolygon(dc, polygons_[i], false);
  }
  if (selectedPolygon_ >= 0) {
    // A copy is drawn with the dragged vertex at the pointer; the stored polygon changes only on
    // release.
    ZonePolygon shown = polygons_[static_cast<size_t>(selectedPolygon_)];
    if (dragMode_ == 2 && dragVertex_ >= 0) {
      const wxPoint at = OnPicture(dragPoint_);
      shown.points[static_cast<size_t>(dragVertex_)] = ZonePoint{at.x, at.y};
    }
    DrawPolygon(dc, shown, true);
  }
  if (selected_ != nullptr) {
    DrawZone(dc, *selected_, 1);
    DrawHandles(dc, *selected_);
  }
  if (drafting_ && !draft_.points.empty()) {
    // The polygon being drawn: its sides so far and a dotted line to the
    // pointer.
    const int half = kHandleSize / 2;
    dc.SetPen(wxPen(ToColour(highlightColour_), 2));
    dc.SetBrush(wxBrush(ToColour(highlightColour_)));
    wxPoint last;
    for (size_t i = 0; i < draft_.points.size(); ++i) {
      const wxPoint p(ToWindow(draft_.points[i].x), ToWindow(draft_.points[i].y));
      if (i > 0) dc.DrawLine(last, p);
      dc.DrawRectangle(p.x - half, p.y - half, kHandleSize, kHandleSize);
      last = p;
    }
    dc.SetPen(wxPen(ToColour(highlightColour_), 1, wxPENSTYLE_DOT));
    dc.DrawLine(last, wxPoint(ToWindow(hover_.x), ToWindow(hover_.y)));
  }
  // A dotted outline previews where a zone drag would leave the zone.
  if (dragMode_ == 2 && dragZone_ != nullptr) {
    double left, top, right, bottom;
    Candidate(dragPoint_, left, top, right, bottom);
    dc.SetPen(wxPen(ToColour(highlightColour_), 1, wxPENSTYLE_DOT));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    const int l = ToWindow(std::floor(left)), t = ToWindow(std::floor(top));
    dc.DrawRectangle(l, t, ToWindow(std::floor(right)) - l + 1,
                     ToWindow(std::floor(bottom)) - t + 1);
  }
}

}  // namespace qmr
