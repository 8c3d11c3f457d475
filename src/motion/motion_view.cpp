// What the detector saw: the coarse picture of the changed areas for "Show
// motion" and the line that describes a check in the log.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "capture/video_frame.h"
#include "motion/change_mask.h"
#include "motion/motion_detector.h"
#include "motion/pixel_count.h"

namespace qmr {

namespace {

// Points looked at per cell side, and how many of a cell's points must have
// changed for the cell to count: a single noisy point does not.
constexpr int kPointsPerSide = 4;
// With kPointsPerSide 4 and 16-pixel cells, a cell has 16 points spaced 4 pixels apart, and at
// least 2 of them must have changed.
constexpr int kLeastPointsPerCell = 2;

}  // namespace

// Works in three passes. It counts the changed samples over the zone raster's spans for the score.
// It marks each coarse cell where enough watched points changed. Then it turns the marked cells
// into row runs and the largest 4-connected group.
void MotionDetector::MeasureCells(MotionView& view, long long& changed, long long& examined) {
  changed = 0;
  examined = 0;
  view.changed.clear();
  view.largest = {};
  const VideoFrame& current = CurrentFrame();
  const VideoFrame& reference = ReferenceFrame();
  const int width = current.Width();
  const int height = current.Height();
  view.width = width;
  view.height = height;
  const long long frameBytes = static_cast<long long>(width) * height * 3;
  // Before any judged check, or when a buffer holds fewer than width x height x 3 bytes, it
  // returns zero counts and an empty view with only the size set.
  if (!judged_ || width <= 0 || height <= 0 || current.pixels.Length() < frameBytes ||
      reference.pixels.Length() < frameBytes) {
    return;
  }
  const std::uint8_t* cur = current.pixels.Data();
  const std::uint8_t* ref = reference.pixels.Data();
  const size_t stride = static_cast<size_t>(width) * 3;
  // When the object filter judged the last check, cells are marked with its noise-based limits, so
  // the picture agrees with what the filter saw; otherwise the default ChangeLimits apply.
  const ChangeLimits limits = lastFiltered_ ? objectFilter_.Limits() : ChangeLimits{};
  const int cell = MotionView::kViewCell;
  const int cellsX = (width + cell - 1) / cell;
  const int cellsY = (height + cell - 1) / cell;
  std::vector<std::uint8_t> marked(static_cast<size_t>(cellsX) * cellsY, 0);
  {
    // RasterFor must be called under zonesMutex_, and the zone editor may change the lists while
    // the worker measures.
    std::lock_guard<std::mutex> lock(zonesMutex_);
    const ZoneRaster& raster = RasterFor(width, height);
    examined = raster.Samples();
    // Every watched sample, for the score.
    for (int y = 0; y < height; y += kStepY) {
      // Frames are stored bottom-up: with height 480, picture row 0 is stored row 479.
      const size_t row = static_cast<size_t>(height - 1 - y) * stride;
      for (const ZoneRaster::Span* s = raster.RowBegin(y); s != raster.RowEnd(y); ++s) {
        const size_t at = row + static_cast<size_t>(s->x0) * 3;
        changed += CountChangedSamples(ref + at, cur + at, s->x1 - s->x0);
      }
    }
    // gap is 4, so the points sit at offsets 2, 6, 10 and 14 within the cell. In a partial last
    // cell, for example x from 640 in a 650-wide frame, only the points at 642 and 646 are read.
    const int gap = cell / kPointsPerSide;
    for (int cy = 0; cy < cellsY; ++cy) {
      for (int cx = 0; cx < cellsX; ++cx) {
        int hits = 0;
        for (int j = 0; j < kPointsPerSide; ++j) {
          const int y = cy * cell + j * gap + gap / 2;
          if (y >= height) break;
          const size_t row = static_cast<size_t>(height - 1 - y) * stride;
          for (int i = 0; i < kPointsPerSide; ++i) {
            const int x = cx * cell + i * gap + gap / 2;
            if (x >= width) break;
            if (!raster.Watched(x, y)) continue;
            const size_t at = row + static_cast<size_t>(x) * 3;
            if (SampleMarked(ref + at, cur + at, limits)) ++hits;
          }
        }
        // 1 marks a changed cell; the flood fill below turns it into 2 once visited, so each cell
        // is pushed at most once.
        if (hits >= kLeastPointsPerCell) marked[static_cast<size_t>(cy) * cellsX + cx] = 1;
      }
    }
  }
  // Runs of changed cells along each row of cells.
  for (int cy = 0; cy < cellsY; ++cy) {
    // Each run of marked cells becomes one box, clipped to the frame at the right and bottom
    // edges.
    for (int cx = 0; cx < cellsX;) {
      if (marked[static_cast<size_t>(cy) * cellsX + cx] == 0) {
        ++cx;
        continue;
      }
      const int from = cx;
      while (cx < cellsX && marked[static_cast<size_t>(cy) * cellsX + cx] != 0) ++cx;
      view.changed.push_back({from * cell, cy * cell, std::min(cx * cell, width),
                              std::min((cy + 1) * cell, height)});
    }
  }
  // The largest group of touching cells.
  std::vector<int> stack;
  int best = 0;
  // Groups are 4-connected, with no diagonals. They are compared by cell count, so a clipped edge
  // cell counts as a whole one. On a tie the first group found in row order is kept.
  for (size_t start = 0; start < marked.size(); ++start) {
    if (marked[start] != 1) continue;
    marked[start] = 2;
    stack.assign(1, static_cast<int>(start));
    int count = 0;
    int l = cellsX, t = cellsY, r = -1, b = -1;
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      ++count;
      const int x = at % cellsX, y = at / cellsX;
      l = std::min(l, x), r = std::max(r, x), t = std::min(t, y), b = std::max(b, y);
      const int next[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto& n : next) {
        if (n[0] < 0 || n[1] < 0 || n[0] >= cellsX || n[1] >= cellsY) continue;
        const size_t k = static_cast<size_t>(n[1]) * cellsX + n[0];
        if (marked[k] == 1) {
          marked[k] = 2;
          stack.push_back(static_cast<int>(k));
        }
      }
    }
    if (count > best) {
      best = count;
      view.largest = {l * cell, t * cell, std::min((r + 1) * cell, width),
                      std::min((b + 1) * cell, height)};
    }
  }
}

void MotionDetector::PublishView(bool motion) {
  MotionView view;
  long long changed = 0, examined = 0;
  MeasureCells(view, changed, examined);
  view.valid = true;
  view.motion = motion;
  view.filter = lastFiltered_ && judged_;
  if (view.filter) {
    const ObjectReport report = objectFilter_.LastReport();
    view.note = report.note;
    view.score = report.largestPercent;
    // This mirrors the filter's own least size, max(1, min(bySize, need)). Example: 1.0 % of 20000
    // samples gives 200, and with lastNeed_ 150 the trigger is 150 / 20000 = 0.75 %.
    const double least = std::ceil(objectFilter_.Settings().minRegionPercent / 100.0 *
                                   static_cast<double>(examinedSamples_));
    view.trigger = examinedSamples_ > 0 ? 100.0 *
                                              std::max(1.0, std::min(least, static_cast<double>(
                                                                                lastNeed_))) /
                                              static_cast<double>(examinedSamples_)
                                        : 0.0;
    // The filter's largest object replaces the coarse-cell box, so the box shown is the one it
    // judged; it stays empty when it found no object.
    view.largest = {};
    if (report.regions > 0) {
      view.largest = {report.left, report.top, report.right, report.bottom};
    }
  } else {
    // Example: 300 changed of 10000 examined gives a score of 3 %.
    view.score = examined > 0 ? 100.0 * static_cast<double>(changed) / examined : 0.0;
    view.trigger = examined > 0 ? 100.0 * static_cast<double>(std::max(lastNeed_, 1LL)) / examined
                                : 0.0;
    if (!judged_) view.note = "starting";
  }
  // The measuring happens before the lock is taken, so LastView callers only wait for the move.
  std::lock_guard<std::mutex> lock(viewMutex_);
  view_ = std::move(view);
}

MotionView MotionDetector::LastView() const {
  std::lock_guard<std::mutex> lock(viewMutex_);
  return view_;
}

std::string MotionDetector::ZoneNameAt(int x, int y) const {
  std::lock_guard<std::mutex> lock(zonesMutex_);
  const double fx = x, fy = y;
  // Rectangle zones are tried first, numbered by list position from 1. The test is half-open, so a
  // point on the right or bottom edge is outside.
  for (size_t i = 0; i < sensibleZones_.size(); ++i) {
    const Zone& zone = *sensibleZones_[i];
    if (zone.left <= fx && fx < zone.right && zone.top <= fy && fy < zone.bottom) {
      return "rectangle zone " + std::to_string(i + 1);
    }
  }
  // Polygon numbers count only sensible polygons, and mask zones are never named. The point is
  // tested at its pixel's centre.
  int number = 0;
  bool anySensible = !sensibleZones_.empty();
  for (const ZonePolygon& polygon : polygons_) {
    if (polygon.mask) continue;
    anySensible = true;
    ++number;
    if (PolygonContains(polygon, fx + 0.5, fy + 0.5)) {
      return "polygon zone " + std::to_string(number);
    }
  }
  return anySensible ? "no zone" : "the whole picture";
}

// Measures again from the current and reference frames, so it must run before UpdateReference
// replaces the reference. Text longer than 255 characters is cut off by snprintf.
std::string MotionDetector::DescribeCheck() {
  MotionView view;
  long long changed = 0, examined = 0;
  MeasureCells(view, changed, examined);
  char text[256];
  if (lastFiltered_ && judged_) {
    const ObjectReport report = objectFilter_.LastReport();
    if (report.regions > 0) view.largest = {report.left, report.top, report.right, report.bottom};
    std::snprintf(text, sizeof text, "score: largest object %.1f %% of the watched area (%d object%s)",
                  report.largestPercent, report.regions, report.regions == 1 ? "" : "s");
  } else {
    std::snprintf(text, sizeof text, "score: %.1f %% of the watched area changed (sensitivity %d %%)",
                  examined > 0 ? 100.0 * static_cast<double>(changed) / examined : 0.0,
                  Threshold());
  }
  std::string line = text;
  const MotionView::Box& box = view.largest;
  if (box.right > box.left && box.bottom > box.top) {
    std::snprintf(text, sizeof text, ", largest region %dx%d at %d,%d", box.right - box.left,
                  box.bottom - box.top, box.left, box.top);
    line += text;
    // Example: a box from 32 to 96 across and 16 to 48 down gives the point 64,32.
    const int cx = (box.left + box.right) / 2;
    const int cy = (box.top + box.bottom) / 2;
    bool zonesApply = false;
    {
      std::lock_guard<std::mutex> lock(zonesMutex_);
      // The lock is released before ZoneNameAt, which takes zonesMutex_ itself; std::mutex is not
      // recursive, so holding it across that call would deadlock.
      zonesApply = ZonesApply(view.width, view.height);
    }
    line += ", in " + (zonesApply ? ZoneNameAt(cx, cy) : std::string("the whole picture"));
  }
  return line;
}

}  // namespace qmr
