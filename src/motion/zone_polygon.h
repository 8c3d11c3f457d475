// Polygon zones beside the rectangles: a sensible polygon is watched, a mask
// polygon is cut out of what is watched (of the whole picture when there is
// no sensible zone at all). Points are pixels of the picture as the user sees
// it, x from the left edge, y from the top edge. Unlike the rectangles,
// polygons may overlap each other and the rectangles: the watched area is
// the union of every sensible zone minus every mask zone.
//
// The detector does not test points against polygons at every check: when
// the zones or the picture size change, ZoneRaster turns all zones into a
// list of spans of sampled columns per sampled row, and the check walks
// those spans.
#pragma once

#include <string>
#include <vector>

#include "motion/zone.h"

namespace qmr {

struct ZonePoint {
  int x = 0;
  int y = 0;
  bool operator==(const ZonePoint&) const = default;
};

struct ZonePolygon {
  bool mask = false;
  std::vector<ZonePoint> points;
  bool operator==(const ZonePolygon&) const = default;
};

using PolygonList = std::vector<ZonePolygon>;

// Keys in the camera's section; ZONE_SIZE applies to them as well.
inline constexpr const char* kSensiblePolygonsKey = "SENSIBLE_POLYGONS";
inline constexpr const char* kMaskPolygonsKey = "MASK_POLYGONS";

// A polygon needs at least this many points.
inline constexpr int kLeastPolygonPoints = 3;
// Points beyond this are refused (a stored value cannot grow without end).
inline constexpr int kMostPolygonPoints = 256;

// Empty when the polygon can be used; otherwise what is wrong with it, for
// the user: fewer than three points, too many, no area (all points on one
// line), or sides that cross or touch each other.
std::string CheckPolygon(const ZonePolygon& polygon);

// The text form: points "x,y" joined by blanks, polygons joined by "$";
// "10,20 110,20 60,80$200,10 260,10 260,90 200,90". Empty for none.
std::string FormatPolygonList(const PolygonList& polygons);
// Reads that form and appends every polygon that passes CheckPolygon (with
// the given kind) to out. A piece that is not a polygon, or that
// CheckPolygon refuses, is left out and described in *problems (one line
// each; untouched when all was well).
void ParsePolygonList(const std::string& text, bool mask, PolygonList& out,
                      std::string* problems = nullptr);

// The point lies inside the polygon (even-odd rule, pixel centres).
bool PolygonContains(const ZonePolygon& polygon, double x, double y);

// The watched points of a width x height picture as spans of columns for
// every second row (rows 0, 2, 4, ... counted from the top), sampled at
// every second column (0, 2, 4, ...).
class ZoneRaster {
 public:
  struct Span {
    int x0;  // first column, even
    int x1;  // one past the last column
  };

  // Builds the spans: the union of the sensible rectangles (their right
  // column and bottom row left out) and sensible polygons, minus the mask
  // rectangles (edges included) and mask polygons. Without any sensible
  // zone the whole picture is the start. Everything is clipped to the
  // picture.
  void Build(const ZoneList& sensible, const ZoneList& mask, const PolygonList& polygons,
             int width, int height);

  int Width() const { return width_; }
  int Height() const { return height_; }
  // Spans of top row y (even; anything else has none).
  const Span* RowBegin(int y) const;
  const Span* RowEnd(int y) const;
  // Sampled points in all spans.
  long long Samples() const { return samples_; }
  // The point (picture pixel, y from the top) lies in a span of its
  // sampled row and column (rounded down to even).
  bool Watched(int x, int y) const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<int> rowStart_;  // per sampled row, into spans_; one extra at the end
  std::vector<Span> spans_;
  long long samples_ = 0;
};

}  // namespace qmr
