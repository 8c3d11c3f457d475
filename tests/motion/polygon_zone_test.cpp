// Polygon zones and masks: which polygons are refused, their text form, the
// row spans the detector walks (against a point-by-point test), the verdict
// and trigger count with polygons, stored settings with and without them,
// and what "Show motion" and the log line report.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "base/process.h"
#include "config/ini_file.h"
#include "motion/motion_detector.h"
#include "motion/zone_polygon.h"
#include "motion_test_support.h"

namespace qmr {
namespace {

ZonePolygon Poly(std::initializer_list<ZonePoint> points, bool mask = false) {
  return ZonePolygon{mask, std::vector<ZonePoint>(points)};
}

TEST(PolygonCheck, RefusesTooFewPointsCrossingsFoldsAndFlatShapes) {
  EXPECT_NE(CheckPolygon(Poly({{0, 0}, {10, 0}})).find("at least three"), std::string::npos);
  EXPECT_NE(CheckPolygon(Poly({})).find("at least three"), std::string::npos);
  // A bow tie crosses itself.
  EXPECT_NE(CheckPolygon(Poly({{0, 0}, {10, 10}, {10, 0}, {0, 10}})).find("cross"),
            std::string::npos);
  // A side that touches a side further on counts as crossing.
  EXPECT_NE(CheckPolygon(Poly({{0, 0}, {20, 0}, {20, 20}, {10, 0}, {0, 20}})).find("cross"),
            std::string::npos);
  // Folding back along the same line.
  EXPECT_NE(CheckPolygon(Poly({{0, 0}, {20, 0}, {10, 0}, {10, 10}})).find("cross"),
            std::string::npos);
  EXPECT_NE(CheckPolygon(Poly({{0, 0}, {5, 5}, {10, 10}})).find("no area"), std::string::npos);
  EXPECT_NE(CheckPolygon(Poly({{0, 0}, {0, 0}, {10, 10}, {0, 10}})).find("coincide"),
            std::string::npos);
  EXPECT_NE(CheckPolygon(Poly({{0, 0}, {5000000, 0}, {0, 10}})).find("outside"),
            std::string::npos);
  // Good ones: a triangle, a concave L, points outside the picture.
  EXPECT_EQ(CheckPolygon(Poly({{0, 0}, {10, 0}, {0, 10}})), "");
  EXPECT_EQ(CheckPolygon(Poly({{0, 0}, {20, 0}, {20, 5}, {5, 5}, {5, 20}, {0, 20}})), "");
  EXPECT_EQ(CheckPolygon(Poly({{-50, -50}, {900, -50}, {900, 900}})), "");
}

TEST(PolygonText, RoundTripsAndLeavesOutBadPiecesWithAReason) {
  const PolygonList list = {Poly({{10, 20}, {110, 20}, {60, 80}}),
                            Poly({{200, 10}, {260, 10}, {260, 90}, {200, 90}})};
  const std::string text = FormatPolygonList(list);
  EXPECT_EQ(text, "10,20 110,20 60,80$200,10 260,10 260,90 200,90");
  PolygonList back;
  std::string problems;
  ParsePolygonList(text, false, back, &problems);
  EXPECT_EQ(back, list);
  EXPECT_EQ(problems, "");
  EXPECT_EQ(FormatPolygonList({}), "");

  // Two points, a bow tie, garbage: left out, each named; the good one stays.
  PolygonList mixed;
  ParsePolygonList("1,1 5,5$0,0 10,10 10,0 0,10$a,b c$ $3,3 30,3 3,30", true, mixed, &problems);
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_TRUE(mixed[0].mask);
  EXPECT_EQ(mixed[0].points.size(), 3u);
  EXPECT_NE(problems.find("Mask polygon 1 is left out: A polygon zone needs at least three"),
            std::string::npos)
      << problems;
  EXPECT_NE(problems.find("Mask polygon 2 is left out: The sides"), std::string::npos);
  EXPECT_NE(problems.find("Mask polygon 3 is left out: \"a,b\" is not a point"),
            std::string::npos);
}

// The raster against PolygonContains at every sampled pixel centre.
void ExpectRasterMatches(const ZoneRaster& raster, const PolygonList& polygons, int width,
                         int height) {
  long long samples = 0;
  for (int y = 0; y < height; y += 2) {
    for (int x = 0; x < width; x += 2) {
      bool in = false, out = false, anySensible = false;
      for (const ZonePolygon& p : polygons) {
        anySensible = anySensible || !p.mask;
        const bool inside = PolygonContains(p, x + 0.5, y + 0.5);
        (p.mask ? out : in) = (p.mask ? out : in) || inside;
      }
      const bool watched = (in || !anySensible) && !out;
      samples += watched ? 1 : 0;
      ASSERT_EQ(raster.Watched(x, y), watched) << x << "," << y;
    }
  }
  EXPECT_EQ(raster.Samples(), samples);
}

TEST(ZoneRasterTest, SpansMatchThePointTestAndAreClippedToThePicture) {
  const PolygonList shapes = {Poly({{10, 10}, {150, 30}, {60, 170}}),
                              Poly({{120, 100}, {200, 100}, {200, 180}, {150, 140}, {120, 180}}),
                              Poly({{40, 40}, {90, 40}, {90, 70}}, true)};
  ZoneRaster raster;
  raster.Build({}, {}, shapes, 320, 240);
  ExpectRasterMatches(raster, shapes, 320, 240);
  for (int y = 0; y < 240; y += 2) {
    for (const ZoneRaster::Span* s = raster.RowBegin(y); s != raster.RowEnd(y); ++s) {
      EXPECT_EQ(s->x0 % 2, 0);
      EXPECT_LT(s->x0, s->x1);
    }
  }

  // Partly outside the picture: only the part on it; wholly outside: nothing.
  const PolygonList partly = {Poly({{-100, -100}, {100, -100}, {100, 100}, {-100, 100}})};
  raster.Build({}, {}, partly, 320, 240);
  EXPECT_EQ(raster.Samples(), 50 * 50);
  ExpectRasterMatches(raster, partly, 320, 240);
  raster.Build({}, {}, {Poly({{400, 300}, {500, 300}, {450, 400}})}, 320, 240);
  EXPECT_EQ(raster.Samples(), 0);

  // Only masks: the whole picture minus them.
  const PolygonList masks = {Poly({{0, 0}, {160, 0}, {160, 240}, {0, 240}}, true)};
  raster.Build({}, {}, masks, 320, 240);
  EXPECT_EQ(raster.Samples(), 80 * 120);

  // Rectangles join in: sensible without right column and bottom row, masks
  // with their edges.
  ZoneList rects = test::Zones({SensibleZone(200, 0, 240, 20)});
  ZoneList rectMasks = test::Zones({MaskZone(210, 0, 219, 20)});
  raster.Build(rects, rectMasks, {Poly({{0, 0}, {20, 0}, {20, 20}, {0, 20}})}, 320, 240);
  EXPECT_TRUE(raster.Watched(200, 0));
  EXPECT_FALSE(raster.Watched(210, 0));
  EXPECT_FALSE(raster.Watched(218, 0));
  EXPECT_TRUE(raster.Watched(220, 0));
  EXPECT_FALSE(raster.Watched(240, 0));
  EXPECT_EQ(raster.Samples(), 10 * (20 - 5) + 10 * 10);
}

// A detector driven check by check on a made-up clock.
struct Driven : MotionDetector {
  Driven() : MotionDetector(nullptr, "Yard   NO.1") {
    SetThreshold(2);
    SetMinimumSecondsSource([] { return 0; });
  }
  ~Driven() override { SetRunning(false); }
  void OnMotion() override {
    if (MotionBegins()) {
      ++periods;
      why = DescribeCheck();
    }
    ClearMotionBegins();
  }
  // Judges frame against the frame before, three times, as the thread would.
  bool Judges(const VideoFrame& quiet, const VideoFrame& moved) {
    const int before = periods;
    for (int i = 0; i < 3; ++i) {
      Feed(quiet);
      Feed(moved);
    }
    // Quiet checks end the period, so that the next call can start one.
    for (int i = 0; i < 4; ++i) Feed(moved);
    return periods > before;
  }
  void Feed(const VideoFrame& frame) {
    now += 250;
    SetFrameSource([&frame, this](VideoFrame& out) {
      out = frame;
      out.captureTime.milliseconds = static_cast<std::uint16_t>(now % 1000);
      out.captureTime.second = static_cast<std::uint16_t>(now / 1000 % 60);
      out.captureTime.minute = static_cast<std::uint16_t>(now / 60000);
      return true;
    });
    Poll(now);
  }
  std::uint32_t now = 1000;
  int periods = 0;
  std::string why;
};

TEST(PolygonDetection, OnlyChangesInsideThePolygonAndOutsideItsMasksCount) {
  const VideoFrame quiet = test::MakeFrame(320, 240, 60);
  // A triangle on the left; its bounding box reaches x = 160 at the top.
  const ZonePolygon triangle = Poly({{0, 0}, {160, 0}, {0, 240}});
  VideoFrame inside = quiet;
  test::PaintShown(inside, 10, 10, 60, 60, 200);
  VideoFrame boxOnly = quiet;  // in the bounding box, not in the triangle
  test::PaintShown(boxOnly, 120, 150, 160, 200, 200);

  Driven d;
  d.SetZoneSize(320, 240);
  d.SetPolygons({triangle});
  EXPECT_TRUE(d.Judges(quiet, inside));
  EXPECT_FALSE(d.Judges(quiet, boxOnly));
  // The trigger count: 2 % of the triangle's sampled points.
  ZoneRaster raster;
  raster.Build({}, {}, {triangle}, 320, 240);
  EXPECT_EQ(d.TriggerCount(), static_cast<int>(2 * raster.Samples() / 100));
  EXPECT_NE(d.why.find("in polygon zone 1"), std::string::npos) << d.why;
  EXPECT_NE(d.why.find("score:"), std::string::npos) << d.why;

  // A mask polygon over the change silences it.
  d.SetPolygons({triangle, Poly({{0, 0}, {60, 0}, {60, 60}, {0, 60}}, true)});
  EXPECT_FALSE(d.Judges(quiet, inside));
  // Masks alone cut holes in the whole picture.
  d.SetPolygons({Poly({{0, 0}, {60, 0}, {60, 60}, {0, 60}}, true)});
  EXPECT_FALSE(d.Judges(quiet, inside));
  EXPECT_TRUE(d.Judges(quiet, boxOnly));
  EXPECT_NE(d.why.find("in the whole picture"), std::string::npos) << d.why;
  // Polygons drawn for another picture size do not apply.
  d.SetZoneSize(640, 480);
  EXPECT_TRUE(d.Judges(quiet, inside));
  // Refused polygons are not taken.
  d.SetPolygons({Poly({{0, 0}, {10, 10}, {10, 0}, {0, 10}})});
  EXPECT_TRUE(d.GetPolygons().empty());
}

TEST(PolygonDetection, ShowMotionReportsCellsScoreAndTrigger) {
  const VideoFrame quiet = test::MakeFrame(320, 240, 60);
  VideoFrame moved = quiet;
  test::PaintShown(moved, 64, 32, 128, 96, 200);
  Driven d;
  d.SetShowMotion(true);
  d.Feed(quiet);
  d.Feed(moved);
  const MotionView view = d.LastView();
  ASSERT_TRUE(view.valid);
  EXPECT_EQ(view.width, 320);
  EXPECT_FALSE(view.filter);
  // 64 x 64 of 320 x 240 changed: 5.3 % against the sensitivity of 2 %.
  EXPECT_NEAR(view.score, 100.0 * 64 * 64 / (320 * 240), 0.2);
  EXPECT_NEAR(view.trigger, 2.0, 0.1);
  EXPECT_EQ(view.largest.left, 64);
  EXPECT_EQ(view.largest.top, 32);
  EXPECT_EQ(view.largest.right, 128);
  EXPECT_EQ(view.largest.bottom, 96);
  EXPECT_EQ(view.changed.size(), 4u);  // four rows of cells, one run each
  // Nothing changed: no cells.
  d.Feed(moved);
  EXPECT_TRUE(d.LastView().changed.empty());
  EXPECT_EQ(d.LastView().score, 0.0);
}

class StoredPolygons : public ::testing::Test {
 protected:
  StoredPolygons() {
    char pattern[] = "/tmp/qmr_polygons_XXXXXX";
    folder_ = mkdtemp(pattern);
    SetApplicationFolder(folder_);
    path_ = folder_ + "/qmr.ini";
  }
  ~StoredPolygons() override { std::system(("rm -rf '" + folder_ + "'").c_str()); }
  IniFile& Load(const std::string& text) {
    std::ofstream(path_) << text;
    ini_.Load(path_);
    return ini_;
  }
  std::string folder_, path_;
  IniFile ini_;
};

TEST_F(StoredPolygons, NewKeysAreReadBadOnesLeftOutAndOldFilesKeepTheirCount) {
  // An old file: rectangles only, the same trigger count as before.
  Driven old;
  old.LoadZoneSettings(Load("[Yard   NO.1]\nSENSIBLE_ZONES=0,0,100,100\nMASK_ZONES=10,10,30,30\n"
                            "ZONE_SIZE=320,240\nTHRESHOLD=10\n"));
  old.ComputeTriggerCount(320, 240);
  EXPECT_EQ(old.TriggerCount(), 240);
  EXPECT_TRUE(old.GetPolygons().empty());

  Driven d;
  d.LoadZoneSettings(Load("[Yard   NO.1]\nSENSIBLE_POLYGONS=0,0 100,0 0,100$1,1 2,2\n"
                          "MASK_POLYGONS=0,0 10,10 10,0 0,10$0,0 20,0 0,20\n"
                          "ZONE_SIZE=320,240\nTHRESHOLD=10\n"));
  const PolygonList polygons = d.GetPolygons();
  ASSERT_EQ(polygons.size(), 2u);
  EXPECT_FALSE(polygons[0].mask);
  EXPECT_TRUE(polygons[1].mask);
  // Clearing takes the polygons too (the camera reloads after the editor).
  d.ClearZones();
  EXPECT_TRUE(d.GetPolygons().empty());
}

}  // namespace
}  // namespace qmr
