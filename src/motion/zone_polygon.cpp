/*
 * Turns watched-area descriptions into per-row column spans that the motion scan walks, and
 * checks, writes and reads the polygon zones among them. Polygons are validated by CheckPolygon
 * before they are kept; FormatPolygonList and ParsePolygonList convert a list to and from text,
 * with polygons joined by '$' and points written as "x,y" separated by spaces. ZoneRaster::Build
 * rasterises sensible rectangles and polygons, subtracts the mask rectangles and polygons, and
 * stores spans only for even rows starting at even columns. RowBegin/RowEnd and Watched then read
 * those spans, so Build must run before they are used.
 */
#include "motion/zone_polygon.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qmr {

namespace {

// Twice the signed area of triangle o-a-b: positive when b lies counter-clockwise of a around o,
// zero when the three are collinear. With coordinates bounded by kLargestCoordinate, each product
// stays below 2^42.
long long Cross(const ZonePoint& o, const ZonePoint& a, const ZonePoint& b) {
  return static_cast<long long>(a.x - o.x) * (b.y - o.y) -
         static_cast<long long>(a.y - o.y) * (b.x - o.x);
}

int Sign(long long v) { return v > 0 ? 1 : (v < 0 ? -1 : 0); }

// p lies on the segment a-b, given that the three are on one line.
bool OnSegment(const ZonePoint& a, const ZonePoint& b, const ZonePoint& p) {
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}

// The closed segments a-b and c-d share a point.
bool SegmentsMeet(const ZonePoint& a, const ZonePoint& b, const ZonePoint& c,
                  const ZonePoint& d) {
  const int d1 = Sign(Cross(c, d, a));
  const int d2 = Sign(Cross(c, d, b));
  const int d3 = Sign(Cross(a, b, c));
  const int d4 = Sign(Cross(a, b, d));
  // Proper crossing: each segment's ends lie strictly on opposite sides of the other's line.
  // Otherwise the segments meet only if an end touches the other segment, which also covers
  // collinear overlap.
  if (d1 != d2 && d3 != d4 && d1 != 0 && d2 != 0 && d3 != 0 && d4 != 0) return true;
  return (d1 == 0 && OnSegment(c, d, a)) || (d2 == 0 && OnSegment(c, d, b)) ||
         (d3 == 0 && OnSegment(a, b, c)) || (d4 == 0 && OnSegment(a, b, d));
}

// Coordinates are kept far from overflow in the products above.
constexpr int kLargestCoordinate = 1 << 20;

struct Interval {
  int x0, x1;  // [x0, x1)
};

// Sorts by start, drops empty intervals and joins overlapping or touching ones in place. For
// example, [0,3) [3,5) [7,7) [4,9) becomes [0,9), so the results are sorted and separated by gaps.
void Merge(std::vector<Interval>& intervals) {
  std::sort(intervals.begin(), intervals.end(),
            [](const Interval& a, const Interval& b) { return a.x0 < b.x0; });
  size_t out = 0;
  for (const Interval& next : intervals) {
    if (next.x1 <= next.x0) continue;
    if (out > 0 && next.x0 <= intervals[out - 1].x1) {
      intervals[out - 1].x1 = std::max(intervals[out - 1].x1, next.x1);
    } else {
      intervals[out++] = next;
    }
  }
  intervals.resize(out);
}

// The columns of row y whose pixel centres lie inside the polygon.
void PolygonRow(const ZonePolygon& polygon, int y, int width, std::vector<double>& crossings,
                std::vector<Interval>& out) {
  crossings.clear();
  // Scanline at the pixel centre. The test on a.y <= yc counts an edge only when it straddles the
  // centre, so horizontal edges and shared vertices never produce doubled crossings.
  const double yc = y + 0.5;
  const size_t n = polygon.points.size();
  for (size_t i = 0; i < n; ++i) {
    const ZonePoint& a = polygon.points[i];
    const ZonePoint& b = polygon.points[(i + 1) % n];
    if ((a.y <= yc) == (b.y <= yc)) continue;
    crossings.push_back(a.x + (yc - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y));
  }
  std::sort(crossings.begin(), crossings.end());
  for (size_t i = 0; i + 1 < crossings.size(); i += 2) {
    // A column c is inside when its centre c+0.5 satisfies crossing0 <= c+0.5 < crossing1. For
    // example, crossings 2.3 and 5.5 give from=ceil(1.8)=2 and to=ceil(5.0)=5, which is columns
    // 2..4. Results are appended to out without clearing it.
    const double from = std::clamp(std::ceil(crossings[i] - 0.5), 0.0, static_cast<double>(width));
    const double to =
        std::clamp(std::ceil(crossings[i + 1] - 0.5), 0.0, static_cast<double>(width));
    if (to > from) out.push_back({static_cast<int>(from), static_cast<int>(to)});
  }
}

long long WholeClamped(double v, long long low, long long high) {
  // NaN fails v == v and maps to low; any other value is clamped and then truncated.
  if (!(v == v)) return low;
  return static_cast<long long>(std::clamp(v, static_cast<double>(low), static_cast<double>(high)));
}

}  // namespace

// Returns an empty string for an acceptable polygon and otherwise a message for the user. The
// count and coordinate checks come first because the arithmetic below depends on them.
std::string CheckPolygon(const ZonePolygon& polygon) {
  const auto& p = polygon.points;
  const size_t n = p.size();
  if (n < static_cast<size_t>(kLeastPolygonPoints)) {
    return "A polygon zone needs at least three points.";
  }
  if (n > static_cast<size_t>(kMostPolygonPoints)) {
    return "A polygon zone may have at most " + std::to_string(kMostPolygonPoints) + " points.";
  }
  for (const ZonePoint& point : p) {
    if (std::abs(point.x) > kLargestCoordinate || std::abs(point.y) > kLargestCoordinate) {
      return "A point of the polygon zone lies far outside the picture.";
    }
  }
  for (size_t i = 0; i < n; ++i) {
    if (p[i] == p[(i + 1) % n]) return "Two neighbouring points of the polygon zone coincide.";
  }
  // The shoelace sum gives twice the signed area. It is tested last, so a polygon with crossing
  // sides reports the crossing first.
  long long area2 = 0;
  for (size_t i = 0; i < n; ++i) {
    const ZonePoint& a = p[i];
    const ZonePoint& b = p[(i + 1) % n];
    area2 += static_cast<long long>(a.x) * b.y - static_cast<long long>(b.x) * a.y;
  }
  const char* flat = "The polygon zone has no area: its points lie on one line.";
  bool oneLine = true;
  // Every point is collinear with the first side. p[0] differs from p[1] because the neighbour
  // check above has already passed.
  for (size_t i = 2; i < n && oneLine; ++i) oneLine = Cross(p[0], p[1], p[i]) == 0;
  if (oneLine) return flat;
  const char* crossing = "The sides of the polygon zone cross each other.";
  for (size_t i = 0; i < n; ++i) {
    const ZonePoint& a = p[i];
    const ZonePoint& b = p[(i + 1) % n];
    // Neighbouring sides share a point; they must not fold back over each
    // other.
    const ZonePoint& c = p[(i + 2) % n];
    // Three collinear consecutive points whose directions have a negative dot product make a side
    // that turns straight back over its neighbour, for example (0,0) (10,0) (5,0).
    if (Cross(a, b, c) == 0 &&
        static_cast<long long>(b.x - a.x) * (c.x - b.x) +
                static_cast<long long>(b.y - a.y) * (c.y - b.y) <
            0) {
      return crossing;
    }
    for (size_t j = i + 2; j < n; ++j) {
      // Only non-adjacent sides are compared. For a triangle this skip leaves no pairs at all.
      if (i == 0 && j == n - 1) continue;  // the closing side meets the first
      if (SegmentsMeet(a, b, p[j], p[(j + 1) % n])) return crossing;
    }
  }
  if (area2 == 0) return flat;
  return {};
}

// The mask flag is not written; the reader supplies it through ParsePolygonList's mask argument.
std::string FormatPolygonList(const PolygonList& polygons) {
  std::string text;
  for (const ZonePolygon& polygon : polygons) {
    if (!text.empty()) text += '$';
    bool first = true;
    for (const ZonePoint& point : polygon.points) {
      char piece[32];
      std::snprintf(piece, sizeof piece, "%s%d,%d", first ? "" : " ", point.x, point.y);
      text += piece;
      first = false;
    }
  }
  return text;
}

namespace {

// A whole decimal integer filling all of text (a sign allowed).
bool ReadWhole(const std::string& text, int& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  // The whole of text must be consumed, and values beyond kLargestCoordinate are rejected here so
  // that CheckPolygon's coordinate check is never the only guard.
  if (end == text.c_str() || *end != '\0' || v < -kLargestCoordinate || v > kLargestCoordinate) {
    return false;
  }
  value = static_cast<int>(v);
  return true;
}

}  // namespace

// Appends the polygons that pass to out without clearing it. Each rejected polygon adds a line to
// *problems, numbered from 1 among the non-blank '$' pieces.
void ParsePolygonList(const std::string& text, bool mask, PolygonList& out,
                      std::string* problems) {
  size_t start = 0;
  int number = 0;
  while (start <= text.size()) {
    size_t end = text.find('$', start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    start = end + 1;
    // Blank pieces, such as those from "$$" or a trailing '$', are skipped and not counted. The
    // loop ends once the piece reaching the end of text has been handled, so empty text yields
    // nothing.
    if (piece.find_first_not_of(" \t") == std::string::npos) {
      if (end == text.size()) break;
      continue;
    }
    ++number;
    ZonePolygon polygon;
    polygon.mask = mask;
    std::string why;
    size_t at = 0;
    while (why.empty()) {
      at = piece.find_first_not_of(" \t", at);
      if (at == std::string::npos) break;
      size_t stop = piece.find_first_of(" \t", at);
      if (stop == std::string::npos) stop = piece.size();
      const std::string pair = piece.substr(at, stop - at);
      at = stop;
      const size_t comma = pair.find(',');
      ZonePoint point;
      if (comma == std::string::npos || !ReadWhole(pair.substr(0, comma), point.x) ||
          !ReadWhole(pair.substr(comma + 1), point.y)) {
        why = "\"" + pair + "\" is not a point x,y.";
      } else if (polygon.points.size() >= static_cast<size_t>(kMostPolygonPoints)) {
        // Reuses CheckPolygon's "at most" message by checking a polygon that has one point too
        // many; parsing of this piece then stops.
        why = CheckPolygon(ZonePolygon{mask, std::vector<ZonePoint>(kMostPolygonPoints + 1)});
      } else {
        polygon.points.push_back(point);
      }
    }
    if (why.empty()) why = CheckPolygon(polygon);
    if (why.empty()) {
      out.push_back(std::move(polygon));
    } else if (problems != nullptr) {
      if (!problems->empty()) *problems += '\n';
      *problems += (mask ? "Mask polygon " : "Sensible polygon ") + std::to_string(number) +
                   " is left out: " + why;
    }
    if (end == text.size()) break;
  }
}

// Even-odd test with a ray to the right of (x, y), using the same half-open y rule as PolygonRow.
// Fewer than three points are never inside.
bool PolygonContains(const ZonePolygon& polygon, double x, double y) {
  bool inside = false;
  const size_t n = polygon.points.size();
  for (size_t i = 0, j = n - 1; i < n; j = i++) {
    const ZonePoint& a = polygon.points[i];
    const ZonePoint& b = polygon.points[j];
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / static_cast<double>(b.y - a.y) + a.x) {
      inside = !inside;
    }
  }
  return n >= 3 && inside;
}

// For each even row, rowStart_ holds the index of that row's first span, and a final entry closes
// the last row. Spans begin on an even column, and samples_ counts the even columns they cover.
void ZoneRaster::Build(const ZoneList& sensible, const ZoneList& mask,
                       const PolygonList& polygons, int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  spans_.clear();
  rowStart_.clear();
  samples_ = 0;
  bool anySensible = !sensible.empty();
  for (const ZonePolygon& polygon : polygons) anySensible = anySensible || !polygon.mask;
  std::vector<Interval> in;
  std::vector<Interval> out;
  std::vector<double> crossings;
  const long long w = width_;
  for (int y = 0; y < height_; y += 2) {
    rowStart_.push_back(static_cast<int>(spans_.size()));
    in.clear();
    out.clear();
    const double fy = y;
    if (!anySensible) in.push_back({0, width_});
    for (const auto& zone : sensible) {
      // Rectangles as the rectangle check sees them: right column and
      // bottom row left out.
      if (fy < std::trunc(zone->top) || fy >= std::trunc(zone->bottom)) continue;
      in.push_back({static_cast<int>(WholeClamped(std::trunc(zone->left), 0, w)),
                    static_cast<int>(WholeClamped(std::trunc(zone->right), 0, w))});
    }
    for (const auto& zone : mask) {
      // Mask rectangles cover their edges.
      if (fy < zone->top || fy > zone->bottom) continue;
      // Mask rectangles include their edges. For example, left 2.5 and right 7.2 give [3, 8),
      // which is columns 3..7.
      out.push_back({static_cast<int>(WholeClamped(std::ceil(zone->left), 0, w)),
                     static_cast<int>(WholeClamped(std::floor(zone->right) + 1, 0, w))});
    }
    for (const ZonePolygon& polygon : polygons) {
      PolygonRow(polygon, y, width_, crossings, polygon.mask ? out : in);
    }
    Merge(in);
    Merge(out);
    size_t m = 0;
    for (Interval span : in) {
      // Subtract the masks, which are sorted and apart.
      while (m < out.size() && out[m].x1 <= span.x0) ++m;
      size_t k = m;
      int from = span.x0;
      while (from < span.x1) {
        const int to = k < out.size() ? std::min(out[k].x0, span.x1) : span.x1;
        // Rounded up to the even sample column. For from 3 and to 8, even is 4, and (8-4+1)/2
        // counts columns 4 and 6.
        const int even = from + (from & 1);
        if (even < to) {
          spans_.push_back({even, to});
          samples_ += (to - even + 1) / 2;
        }
        // A mask that started before from gives to < from and adds nothing; from then jumps past
        // its end. A mask reaching beyond the span makes from >= span.x1 and ends the loop.
        if (k >= out.size() || out[k].x0 >= span.x1) break;
        from = out[k].x1;
        ++k;
      }
    }
  }
  rowStart_.push_back(static_cast<int>(spans_.size()));
}

// Odd or out-of-range rows give an empty range, because RowBegin and RowEnd return the same
// pointer.
const ZoneRaster::Span* ZoneRaster::RowBegin(int y) const {
  if (y < 0 || y >= height_ || (y & 1) != 0) return spans_.data();
  return spans_.data() + rowStart_[static_cast<size_t>(y / 2)];
}

const ZoneRaster::Span* ZoneRaster::RowEnd(int y) const {
  if (y < 0 || y >= height_ || (y & 1) != 0) return spans_.data();
  return spans_.data() + rowStart_[static_cast<size_t>(y / 2) + 1];
}

// The pixel is rounded down to the sample at its even row and column, and that row's spans are
// searched linearly.
bool ZoneRaster::Watched(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return false;
  const int row = y & ~1;
  const int column = x & ~1;
  for (const Span* s = RowBegin(row); s != RowEnd(row); ++s) {
    if (s->x0 <= column && column < s->x1) return true;
  }
  return false;
}

}  // namespace qmr
