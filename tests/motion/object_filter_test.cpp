// The object filter: each of its stages with a picture where it must act and
// one where it must not, its settings keys, and stored cameras that keep
// their verdicts. Frames are made in memory: a textured lawn, boxes, noise,
// shadows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "capture/video_frame.h"
#include "config/ini_file.h"
#include "motion/change_mask.h"
#include "motion/motion_detector.h"
#include "motion/object_filter.h"
#include "motion/pixel_count.h"
#include "motion_test_support.h"

namespace qmr {
namespace {

constexpr int kW = 320;
constexpr int kH = 240;

// A lawn with a fixed texture of its own (about 20 levels either way).
VideoFrame Lawn() {
  VideoFrame frame = test::MakeFrame(kW, kH, 0);
  std::mt19937 rng(7);
  std::uint8_t* p = frame.pixels.Data();
  for (int i = 0; i < kW * kH; ++i) {
    const int t = static_cast<int>(rng() % 41) - 20;
    p[i * 3 + 0] = static_cast<std::uint8_t>(60 + t);
    p[i * 3 + 1] = static_cast<std::uint8_t>(120 + t);
    p[i * 3 + 2] = static_cast<std::uint8_t>(70 + t);
  }
  return frame;
}

void Box(VideoFrame& frame, int x0, int y0, int w, int h, std::uint8_t b, std::uint8_t g,
         std::uint8_t r) {
  std::uint8_t* p = frame.pixels.Data();
  for (int y = std::max(0, y0); y < std::min(kH, y0 + h); ++y) {
    for (int x = std::max(0, x0); x < std::min(kW, x0 + w); ++x) {
      std::uint8_t* at = p + (static_cast<size_t>(y) * kW + x) * 3;
      at[0] = b;
      at[1] = g;
      at[2] = r;
    }
  }
}

// Every byte of the rectangle scaled by gain: the same texture in other
// light.
void Light(VideoFrame& frame, int x0, int y0, int w, int h, double gain) {
  std::uint8_t* p = frame.pixels.Data();
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      for (int c = 0; c < 3; ++c) {
        std::uint8_t& v = p[(static_cast<size_t>(y) * kW + x) * 3 + c];
        v = static_cast<std::uint8_t>(std::min(255.0, v * gain));
      }
    }
  }
}

// Noise of the given spread on every byte, different at every call.
void Noise(VideoFrame& frame, int spread, std::mt19937& rng) {
  std::uint8_t* p = frame.pixels.Data();
  for (int i = 0; i < kW * kH * 3; ++i) {
    const int v = p[i] + static_cast<int>(rng() % (2 * spread + 1)) - spread;
    p[i] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
  }
}

// A detector driven check by check on a simulated clock, against the
// background, sensitivity 2 %, counting motion periods.
struct Checker : MotionDetector {
  explicit Checker(bool filter, const std::string& name = "Garden   NO.1")
      : MotionDetector(nullptr, name) {
    SetReference(kBackground);
    SetThreshold(2);
    SetMinimumSecondsSource([] { return 1; });
    if (filter) SetObjectFilter(ObjectFilterSettings::ForNewCamera());
  }
  ~Checker() override { SetRunning(false); }
  void OnMotion() override {
    if (MotionBegins()) ++periods;
    ClearMotionBegins();
  }
  // One check of frame at the next tick (every 200 ms, as when idle,
  // unless tick says otherwise).
  void Check(const VideoFrame& frame) {
    now += tick;
    SetFrameSource([&frame, this](VideoFrame& out) {
      out = frame;
      out.captureTime.milliseconds = static_cast<std::uint16_t>(now % 1000);
      out.captureTime.second = static_cast<std::uint16_t>(now / 1000 % 60);
      out.captureTime.minute = static_cast<std::uint16_t>(now / 60000);
      return true;
    });
    Poll(now);
  }
  // Settles on the frame for three seconds (past the learning time).
  void Settle(const VideoFrame& frame) {
    for (int i = 0; i < 15; ++i) Check(frame);
  }
  std::uint32_t now = 1000;
  std::uint32_t tick = 200;
  int periods = 0;
};

TEST(ObjectFilterMarks, AgreeWithThePixelTestOnEveryPath) {
  std::mt19937 rng(3);
  for (int trial = 0; trial < 300; ++trial) {
    const int pixels = 1 + static_cast<int>(rng() % 300);
    std::vector<std::uint8_t> a(static_cast<size_t>(pixels) * 3), b(a.size());
    for (auto& v : a) v = static_cast<std::uint8_t>(rng());
    for (size_t i = 0; i < b.size(); ++i) {
      // Half the trials small differences, where the limits matter.
      b[i] = trial % 2 ? static_cast<std::uint8_t>(a[i] + static_cast<int>(rng() % 61) - 30)
                       : static_cast<std::uint8_t>(rng());
    }
    const ChangeLimits limits{16 + static_cast<int>(rng() % 40), 8 + static_cast<int>(rng() % 40)};
    std::vector<std::uint8_t> scalarMask((pixels + 1) / 2, 7);
    int scalar = -1;
    ASSERT_TRUE(CountAndMarkChangesOn(PixelCountPath::kScalar, a.data(), b.data(), pixels, limits,
                                      scalarMask.data(), scalar));
    EXPECT_EQ(scalar, CountChangedSamplesScalar(a.data(), b.data(), pixels));
    for (int s = 0; s < (pixels + 1) / 2; ++s) {
      ASSERT_EQ(scalarMask[static_cast<size_t>(s)],
                SampleMarked(a.data() + s * 6, b.data() + s * 6, limits) ? 1 : 0);
    }
    std::vector<std::uint8_t> fastMask((pixels + 1) / 2, 7);
    int fast = -1;
    if (CountAndMarkChangesOn(PixelCountPath::kAvx2, a.data(), b.data(), pixels, limits,
                              fastMask.data(), fast)) {
      ASSERT_EQ(fast, scalar) << trial;
      ASSERT_EQ(fastMask, scalarMask) << trial;
    }
    // Marks alone, once the count is settled: the same marks.
    std::vector<std::uint8_t> onlyMask((pixels + 1) / 2, 7);
    MarkChanges(a.data(), b.data(), pixels, limits, onlyMask.data());
    ASSERT_EQ(onlyMask, scalarMask) << trial;
  }
  // The mask limit is strict like the pixel test's: all differences 20 give
  // Y = 17.182, marked above 16 but not above 17.
  const std::uint8_t r[3] = {100, 100, 100}, c[3] = {80, 80, 80};
  EXPECT_TRUE(SampleMarked(r, c, {16, 8}));
  EXPECT_FALSE(SampleMarked(r, c, {17, 8}));
}

TEST(ObjectFilterMarks, NoiseAndColourMeasures) {
  VideoFrame a = Lawn();
  VideoFrame b = a;
  DifferenceNoise none = MeasureDifferenceNoise(a.pixels.Data(), b.pixels.Data(), kW, kH);
  EXPECT_EQ(none.lumaMedian, 0);
  EXPECT_GT(none.samples, 200);
  std::mt19937 rng(5);
  Noise(b, 30, rng);
  DifferenceNoise noisy = MeasureDifferenceNoise(a.pixels.Data(), b.pixels.Data(), kW, kH);
  EXPECT_GE(noisy.lumaMedian, 5);
  EXPECT_GT(Colourfulness(a.pixels.Data(), kW, kH), 6.0);
  const VideoFrame grey = test::MakeFrame(kW, kH, 90);
  EXPECT_LT(Colourfulness(grey.pixels.Data(), kW, kH), 1.0);
}

TEST(ObjectFilterSettings, KeysMissingMeanOffAndBadSizesAreClamped) {
  IniFile ini;
  ini.SetString("Old   NO.1", "THRESHOLD", "20");
  std::string message = "x";
  ObjectFilterSettings old = ReadObjectFilter(ini, "Old   NO.1", &message);
  EXPECT_FALSE(old.enabled);
  EXPECT_TRUE(message.empty());

  ObjectFilterSettings on = ObjectFilterSettings::ForNewCamera();
  on.minRegionPercent = 2.5;
  on.busyAreas = false;
  WriteObjectFilter(ini, "New   NO.1", on);
  std::string stored;
  ini.GetString("New   NO.1", kObjectMinSizeKey, "", stored);
  EXPECT_EQ(stored, "2.5");
  EXPECT_EQ(ReadObjectFilter(ini, "New   NO.1"), on);

  // Only the switch stored: the rest as for a new camera.
  ini.SetString("Switch   NO.1", kObjectFilterKey, "1");
  EXPECT_EQ(ReadObjectFilter(ini, "Switch   NO.1"), ObjectFilterSettings::ForNewCamera());

  const std::pair<const char*, double> bad[] = {
      {"0", ObjectFilterSettings::kLowestMinRegionPercent},
      {"100", ObjectFilterSettings::kHighestMinRegionPercent},
      {"-3", ObjectFilterSettings::kLowestMinRegionPercent},
      {"many", ObjectFilterSettings::kDefaultMinRegionPercent}};
  for (const auto& [text, expected] : bad) {
    ini.SetString("Bad   NO.1", kObjectMinSizeKey, text);
    const ObjectFilterSettings read = ReadObjectFilter(ini, "Bad   NO.1", &message);
    EXPECT_DOUBLE_EQ(read.minRegionPercent, expected) << text;
    EXPECT_NE(message.find("minimum object size"), std::string::npos) << text;
    EXPECT_NE(message.find(std::string("OBJECT_MIN_SIZE=") + text), std::string::npos) << message;
  }

  // The detector clamps as well.
  MotionDetector detector;
  ObjectFilterSettings wild;
  wild.minRegionPercent = 100;
  detector.SetObjectFilter(wild);
  EXPECT_DOUBLE_EQ(detector.GetObjectFilter().minRegionPercent,
                   ObjectFilterSettings::kHighestMinRegionPercent);

  // A stored camera keeps its verdicts; a new one gets the filter.
  MotionDetector stored1(nullptr, "Old   NO.1");
  stored1.LoadZoneSettings(ini);
  EXPECT_FALSE(stored1.GetObjectFilter().enabled);
  MotionDetector fresh(nullptr, "Never   NO.9");
  fresh.LoadZoneSettings(ini);
  EXPECT_TRUE(fresh.GetObjectFilter().enabled);
}

// Scattered single changed pixels (noise, rain, snow) over 6 % of the
// picture, different at every check.
VideoFrame Sprinkled(const VideoFrame& base, std::mt19937& rng) {
  VideoFrame frame = base;
  for (int i = 0; i < kW * kH * 6 / 100; ++i) {
    const int x = static_cast<int>(rng() % kW);
    const int y = static_cast<int>(rng() % kH);
    Box(frame, x, y, 1, 1, 250, 250, 250);
  }
  return frame;
}

TEST(ObjectFilterVerdict, ScatteredChangesAreNoObjectButABoxIs) {
  const VideoFrame lawn = Lawn();
  std::mt19937 rng(11);
  for (bool filter : {false, true}) {
    SCOPED_TRACE(filter ? "filter on" : "filter off");
    Checker sprinkled(filter);
    sprinkled.Settle(lawn);
    for (int i = 0; i < 10; ++i) sprinkled.Check(Sprinkled(lawn, rng));
    // Without the filter the sprinkle is motion, as it always was.
    EXPECT_EQ(sprinkled.periods, filter ? 0 : 1);

    // A person-sized box (5 % of the picture) walking in is motion either way.
    Checker walker(filter);
    walker.Settle(lawn);
    for (int i = 0; i < 8; ++i) {
      VideoFrame frame = lawn;
      Box(frame, 20 + 8 * i, 60, 40, 96, 160, 60, 40);
      walker.Check(frame);
    }
    EXPECT_EQ(walker.periods, 1);
    if (filter) {
      const ObjectReport report = walker.LastObjectReport();
      EXPECT_TRUE(report.motion);
      // The box and the trail the background has not yet taken back.
      EXPECT_GE(report.largestPercent, 4.5);
      EXPECT_LE(report.largestPercent, 10.0);
      // Stored rows 60 to 155 are shown rows 84 to 179.
      EXPECT_NEAR(report.top, 84, 4);
      EXPECT_NEAR(report.bottom, 180, 4);
    }
  }
}

TEST(ObjectFilterVerdict, SmallerThanTheMinimumSizeIsNoObject) {
  const VideoFrame lawn = Lawn();
  Checker cat(true);
  cat.Settle(lawn);
  for (int i = 0; i < 8; ++i) {
    VideoFrame frame = lawn;
    Box(frame, 20 + 6 * i, 200, 24, 12, 40, 80, 140);  // 0.4 % of the picture
    cat.Check(frame);
  }
  EXPECT_EQ(cat.periods, 0);
  // With a smaller minimum size it counts.
  ObjectFilterSettings settings = ObjectFilterSettings::ForNewCamera();
  settings.minRegionPercent = 0.2;
  Checker small(true);
  small.SetObjectFilter(settings);
  small.Settle(lawn);
  for (int i = 0; i < 8; ++i) {
    VideoFrame frame = lawn;
    Box(frame, 20 + 6 * i, 200, 24, 12, 40, 80, 140);
    small.Check(frame);
  }
  EXPECT_EQ(small.periods, 1);
}

TEST(ObjectFilterVerdict, LimitsFollowTheNoise) {
  const VideoFrame lawn = Lawn();
  std::mt19937 rng(13);
  Checker quiet(true);
  quiet.Settle(lawn);
  VideoFrame still = lawn;
  Box(still, 0, 0, kW, kH / 2, 0, 0, 0);
  quiet.Check(still);
  EXPECT_EQ(quiet.LastObjectReport().lumaLimit, 16);

  // Heavy noise: without the filter nearly every check is motion, with it
  // none, and a box walking in is still seen.
  for (bool filter : {false, true}) {
    Checker night(filter);
    for (int i = 0; i < 40; ++i) {
      VideoFrame frame = lawn;
      Noise(frame, 24, rng);
      night.Check(frame);
    }
    EXPECT_EQ(night.periods, filter ? 0 : 1);
    if (!filter) continue;
    EXPECT_GT(night.LastObjectReport().lumaLimit, 16);
    for (int i = 0; i < 8; ++i) {
      VideoFrame frame = lawn;
      Box(frame, 20 + 8 * i, 60, 40, 96, 200, 200, 200);
      Noise(frame, 24, rng);
      night.Check(frame);
    }
    EXPECT_EQ(night.periods, 1);
  }
}

TEST(ObjectFilterVerdict, RegionsMustPersistOrMoveCoherently) {
  const VideoFrame lawn = Lawn();
  // A box that appears somewhere else at every check (flicker, glitches).
  const int places[][2] = {{10, 10}, {250, 160}, {10, 160}, {250, 10}, {130, 90}, {10, 10}};
  for (bool persistence : {true, false}) {
    ObjectFilterSettings settings = ObjectFilterSettings::ForNewCamera();
    settings.persistence = persistence;
    Checker flicker(true);
    flicker.SetObjectFilter(settings);
    flicker.Settle(lawn);
    for (const auto& place : places) {
      VideoFrame frame = lawn;
      Box(frame, place[0], place[1], 50, 60, 200, 40, 40);
      flicker.Check(frame);
      // The old place heals at once (a glitch, not a stopped object).
      flicker.Check(lawn);
    }
    EXPECT_EQ(flicker.periods, 0);
  }
  // Without the in-between healthy frames and with persistence off, the
  // jumping box makes a period: persistence is what stops it.
  for (bool persistence : {true, false}) {
    ObjectFilterSettings settings = ObjectFilterSettings::ForNewCamera();
    settings.persistence = persistence;
    Checker jumper(true);
    jumper.SetObjectFilter(settings);
    jumper.Settle(lawn);
    for (const auto& place : places) {
      VideoFrame frame = lawn;
      Box(frame, place[0], place[1], 50, 60, 200, 40, 40);
      jumper.Check(frame);
    }
    EXPECT_EQ(jumper.periods, persistence ? 0 : 1) << persistence;
  }
}

// Something near the lens darts about by its own size between pictures,
// each place near enough to the last to overlap it; a real object, even a
// fast one, moves steadily. Frames at 15 a second (checked every 200 ms
// until a check finds something, then each).
TEST(ObjectFilterVerdict, DartingIsNoObjectButFastSteadyMotionIs) {
  const VideoFrame lawn = Lawn();
  for (bool persistence : {true, false}) {
    ObjectFilterSettings settings = ObjectFilterSettings::ForNewCamera();
    settings.persistence = persistence;
    Checker darting(true);
    darting.SetObjectFilter(settings);
    darting.Settle(lawn);
    darting.tick = 67;
    // 60 x 60 pixels, jumping about 70 pixels back and forth, up and down.
    for (int i = 0; i < 24; ++i) {
      VideoFrame frame = lawn;
      Box(frame, i % 2 ? 150 : 80, i % 3 ? 70 : 95, 60, 60, 200, 40, 40);
      darting.Check(frame);
    }
    // Without persistence every check with the box counts.
    EXPECT_EQ(darting.periods, persistence ? 0 : 1) << persistence;
  }
  // The same box crossing at 20 pixels a frame (its own size between the
  // checks 200 ms apart), and one crossing slowly: both are objects.
  for (int speed : {20, 3}) {
    Checker steady(true);
    steady.Settle(lawn);
    steady.tick = 67;
    for (int x = -60; x < kW; x += speed) {
      VideoFrame frame = lawn;
      Box(frame, x, 90, 60, 60, 200, 40, 40);
      steady.Check(frame);

    }
    EXPECT_EQ(steady.periods, 1) << speed;
  }
}

// The thinning only works on rows near marks: objects at the top and bottom
// border rows are still found, and lines four rows high across the whole
// picture (wires swinging, a scan glitch) are thinned out wherever they are,
// though they change more than the sensitivity asks for.
TEST(ObjectFilterVerdict, ThinningNearTheBordersAndOnLonelyRows) {
  const VideoFrame lawn = Lawn();
  for (int top : {0, kH - 50}) {
    Checker border(true);
    border.Settle(lawn);
    for (int x = 20; x < 200; x += 6) {
      VideoFrame frame = lawn;
      Box(frame, x, top, 50, 50, 200, 40, 40);
      border.Check(frame);
    }
    EXPECT_EQ(border.periods, 1) << top;
  }
  for (int top : {0, 1, kH / 2, kH - 4}) {
    for (bool filter : {true, false}) {
      Checker line(filter);
      line.Settle(lawn);
      for (int i = 0; i < 12; ++i) {
        VideoFrame frame = lawn;
        Box(frame, 0, top, kW, 4, 250, 250, 250);
        Box(frame, 0, top < kH / 2 ? top + 20 : top - 20, kW, 4, 250, 250, 250);
        line.Check(frame);
      }
      EXPECT_EQ(line.periods, filter ? 0 : 1) << top << filter;
    }
  }
}

TEST(ObjectFilterVerdict, LightAndShadowOnTextureAreNoObject) {
  const VideoFrame lawn = Lawn();
  for (bool scene : {true, false}) {
    ObjectFilterSettings settings = ObjectFilterSettings::ForNewCamera();
    settings.sceneChanges = scene;
    Checker shadow(true);
    shadow.SetObjectFilter(settings);
    shadow.Settle(lawn);
    // A shadow covering a third of the lawn drifts to the right.
    for (int i = 0; i < 8; ++i) {
      VideoFrame frame = lawn;
      Light(frame, 40 + 4 * i, 40, 120, 160, 0.55);
      shadow.Check(frame);
    }
    EXPECT_EQ(shadow.periods, scene ? 0 : 1) << scene;
    if (scene) {
      EXPECT_GE(shadow.LastObjectReport().lightRegions, 1);
    }
  }
}

TEST(ObjectFilterVerdict, InfraredSwitchAndReconnectAreNoMotion) {
  const VideoFrame lawn = Lawn();
  VideoFrame grey = lawn;
  std::uint8_t* p = grey.pixels.Data();
  for (int i = 0; i < kW * kH; ++i) {
    const std::uint8_t y = static_cast<std::uint8_t>((p[i * 3] + 2 * p[i * 3 + 1] + p[i * 3 + 2]) / 4 + 10);
    p[i * 3] = p[i * 3 + 1] = p[i * 3 + 2] = y;
  }
  for (bool filter : {true, false}) {
    Checker camera(filter);
    camera.SetLightSwitchSource([] { return 0; });  // no light guard to help
    camera.Settle(lawn);
    for (int i = 0; i < 6; ++i) camera.Check(grey);
    for (int i = 0; i < 6; ++i) camera.Check(lawn);
    EXPECT_EQ(camera.periods, filter ? 0 : 1) << filter;
  }

  // After a reconnect the picture is brighter for a moment (exposure).
  VideoFrame bright = lawn;
  Light(bright, 0, 0, kW, kH, 1.4);
  for (bool filter : {true, false}) {
    Checker camera(filter);
    camera.SetLightSwitchSource([] { return 0; });
    camera.Settle(lawn);
    camera.NotifyReconnect();
    for (int i = 0; i < 4; ++i) camera.Check(bright);
    for (int i = 0; i < 6; ++i) camera.Check(lawn);
    EXPECT_EQ(camera.periods, filter ? 0 : 1) << filter;
  }
}

TEST(ObjectFilterVerdict, BusyAreasAreLearntButAPassingObjectIsNot) {
  const VideoFrame lawn = Lawn();
  // A bush swaying: its texture moves by a few pixels between checks.
  VideoFrame bush = lawn;
  Box(bush, 200, 60, 60, 70, 30, 90, 40);
  for (int x = 200; x < 260; x += 12) Box(bush, x, 60, 6, 70, 10, 160, 10);
  auto sway = [&](int shift) {
    VideoFrame frame = lawn;
    const std::uint8_t* from = bush.pixels.Data();
    std::uint8_t* to = frame.pixels.Data();
    for (int y = 60; y < 130; ++y) {
      for (int x = 196; x < 264; ++x) {
        const int sx = std::clamp(x - shift, 0, kW - 1);
        std::memcpy(to + (static_cast<size_t>(y) * kW + x) * 3,
                    from + (static_cast<size_t>(y) * kW + sx) * 3, 3);
      }
    }
    return frame;
  };
  for (bool busy : {true, false}) {
    ObjectFilterSettings settings = ObjectFilterSettings::ForNewCamera();
    settings.busyAreas = busy;
    Checker garden(true);
    garden.SetObjectFilter(settings);
    int leftOut = 0;
    for (int i = 0; i < 80; ++i) {
      garden.Check(sway(i % 2 ? 6 : -6));
      leftOut = std::max(leftOut, garden.LastObjectReport().busySamples);
    }
    EXPECT_EQ(garden.periods, 0) << busy;
    // The bush's changes are left out only when asked for.
    EXPECT_EQ(leftOut > 0, busy);
    if (!busy) continue;
    // A box crossing the other half of the garden is still seen.
    for (int i = 0; i < 10; ++i) {
      VideoFrame frame = sway(i % 2 ? 6 : -6);
      Box(frame, 10 + 8 * i, 120, 40, 96, 160, 60, 40);
      garden.Check(frame);
    }
    EXPECT_EQ(garden.periods, 1);
  }
}

}  // namespace
}  // namespace qmr
