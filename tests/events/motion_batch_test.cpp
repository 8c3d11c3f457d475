// A motion recording made from frames that the detector takes in batches
// between its checks (a camera that sends JPEG pictures, with the seconds
// before the motion wanted): every frame goes into the recording once, in
// order, with no frame left out between the batch and the frame judged.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../delivery/delivery_test_support.h"
#include "../recording/recording_test_util.h"
#include "base/log_file.h"
#include "capture/camera_entry.h"
#include "capture/capture_device.h"
#include "capture/frame_buffer.h"
#include "capture/video_frame.h"
#include "events_context.h"
#include "motion/motion_actions.h"
#include "recording/bitmap_info.h"

namespace qmr {
namespace {

constexpr int kWidth = 160;
constexpr int kHeight = 120;

class BufferedDetector : public CameraMotionDetector {
 public:
  BufferedDetector(AppContext& context, FrameBuffer& buffer)
      : CameraMotionDetector(context, "Batch camera   NO.1", nullptr) {
    SetFrameSource(&buffer);
    ResetMotionState(0);
  }
  ~BufferedDetector() override { SetRunning(false); }
  bool Detect() override { return motion; }
  bool motion = false;
};

// Frame n: taken at 10:00:00.000 + n * 50 ms, a bar that moves, with the
// camera's JPEG of it.
void Store(FrameBuffer& buffer, int n) {
  BitmapInfoHeader header = MakeRgb24Header(kWidth, kHeight);
  std::vector<std::uint8_t> bgr(header.sizeImage, 30);
  const int bar = (n * 5) % kWidth;
  for (int y = 0; y < kHeight; ++y) bgr[(y * kWidth + bar) * 3 + 1] = 220;
  ByteBuffer pixels;
  pixels.Append(bgr.data(), static_cast<std::int32_t>(bgr.size()));
  std::vector<std::uint8_t> jpeg;
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(tj, bgr.data(), kWidth, kWidth * 3, kHeight, TJPF_BGR, &out, &size, TJSAMP_420,
                  80, TJFLAG_BOTTOMUP) == 0) {
    jpeg.assign(out, out + size);
  }
  tjFree(out);
  tjDestroy(tj);
  const long ms = 10L * 3600 * 1000 + n * 50L;
  SystemTime t{2026, 12, 2, 8, static_cast<std::uint16_t>(ms / 3600000),
               static_cast<std::uint16_t>(ms / 60000 % 60),
               static_cast<std::uint16_t>(ms / 1000 % 60), static_cast<std::uint16_t>(ms % 1000)};
  buffer.SwapIn(pixels, jpeg, header, t);
}

long StampMs(const std::string& stamp) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
  if (std::sscanf(stamp.c_str(), "%d-%d-%d-%d-%d-%d-%d", &y, &mo, &d, &h, &mi, &sec, &ms) != 7)
    return -1;
  return ((h * 60L + mi) * 60 + sec) * 1000 + ms;
}

TEST(MotionBatches, EveryFrameOnceAndInOrder) {
  // Frames stored one or two at a time between the detector's passes.
  for (int perPass : {1, 2}) {
    SCOPED_TRACE(perPass);
    testing::LogFolder folder;
    testing::EventsContext context;
    const std::string avi = folder.File("AVI");
    context.Settings().Update([&](Settings& s) {
      s = Settings{};
      s.aviDir = avi;
      s.picDir = folder.File("PIC");
      s.savAvi = true;
      s.savPic = s.alarm = s.hiSpeed = false;
      s.fccHandler = MakeFourCC("MJPG");
      s.preCapture = 1;
      s.duration = 1;
    });
    FrameBuffer buffer;
    BufferedDetector detector(context, buffer);
    std::string recording;
    int n = 0;
    int begun = -1;
    for (int pass = 0; pass < 400 && n < 200; ++pass) {
      for (int k = 0; k < perPass; ++k) Store(buffer, ++n);
      detector.motion = n >= 60 && n < 100;
      detector.Poll(static_cast<std::uint32_t>(n * 50));
      if (detector.InMotion() && begun < 0) begun = n;
      if (recording.empty()) recording = detector.RecordingPath();
    }
    ASSERT_GT(begun, 0);
    ASSERT_FALSE(detector.InMotion());
    ASSERT_FALSE(recording.empty());
    ASSERT_TRUE(std::filesystem::exists(recording));

    std::vector<long> stamps;
    for (const std::string& sample : test::ReadTextSamples(recording)) {
      if (!sample.empty() && sample[0] != '\0') stamps.push_back(StampMs(sample.c_str()));
    }
    ASSERT_GT(stamps.size(), 20u);
    // The second before the motion comes first.
    const long begunMs = 10L * 3600 * 1000 + begun * 50L;
    EXPECT_LE(stamps.front(), begunMs - 900);
    for (std::size_t i = 1; i < stamps.size(); ++i) {
      EXPECT_GT(stamps[i], stamps[i - 1]) << "frame " << i << " again";
      // Between the checks of a period the frames are judged one by one;
      // up to the period every frame is there.
      if (stamps[i] <= begunMs) {
        EXPECT_EQ(stamps[i] - stamps[i - 1], 50) << "frame " << i;
      }
    }
    // One picture per stamp, and no frame was offered twice (the recording
    // would have left the second one out).
    const auto streams = test::Probe(recording);
    ASSERT_FALSE(streams.empty());
    EXPECT_EQ(streams[0].frames, static_cast<long>(stamps.size()));
    const std::string log = folder.Log();
    const auto early = log.find("frames came early");
    if (early != std::string::npos) {
      EXPECT_NE(log.find(", 0 frames came early"), std::string::npos) << log;
    }
  }
}


// A motion recording that cannot start (here: no such compressor) is tried
// again at every check of the period, not only in the next period; the log
// says so once per run of failures.
TEST(MotionBatches, AFailedRecordingStartIsTriedAgainAtTheNextCheck) {
  testing::LogFolder folder;
  testing::EventsContext context;
  context.Settings().Update([&](Settings& s) {
    s = Settings{};
    s.aviDir = folder.File("AVI");
    s.picDir = folder.File("PIC");
    s.savAvi = true;
    s.savPic = s.alarm = s.hiSpeed = false;
    s.fccHandler = MakeFourCC("QQQQ");
    s.preCapture = 0;
    s.duration = 1;
  });
  FrameBuffer buffer;
  BufferedDetector detector(context, buffer);
  detector.motion = true;
  int n = 0;
  for (; n < 12; ++n) {
    Store(buffer, n + 1);
    detector.Poll(static_cast<std::uint32_t>((n + 1) * 50));
  }
  ASSERT_TRUE(detector.InMotion());
  EXPECT_TRUE(detector.RecordingPath().empty());
  context.Settings().Update([](Settings& s) { s.fccHandler = MakeFourCC("MJPG"); });
  Store(buffer, ++n);
  detector.Poll(static_cast<std::uint32_t>(n * 50));
  ASSERT_TRUE(detector.InMotion());
  EXPECT_FALSE(detector.RecordingPath().empty());
  const std::string log = folder.Log();
  const auto first = log.find("could not be started");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("could not be started", first + 1), std::string::npos) << log;
  EXPECT_NE(log.find("failed tries"), std::string::npos) << log;
}


// The camera's "in motion" mark (the pane's caption shows it) goes when the
// period ends, and also when detection is stopped in the middle of one.
TEST(MotionBatches, TheMotionMarkGoesWhenThePeriodEndsOrDetectionStops) {
  testing::LogFolder folder;
  testing::EventsContext context;
  context.Settings().Update([&](Settings& s) {
    s = Settings{};
    s.aviDir = folder.File("AVI");
    s.picDir = folder.File("PIC");
    s.savAvi = s.savPic = s.alarm = s.hiSpeed = false;
    s.duration = 0;
  });
  CameraEntry entry;
  entry.name = "Mark camera   NO.1";
  CaptureDevice device;
  struct Detector : CameraMotionDetector {
    Detector(AppContext& c, CameraEntry& e, CaptureDevice& d) : CameraMotionDetector(c, e, d) {}
    ~Detector() override { SetRunning(false); }
    bool Detect() override { return motion; }
    bool motion = true;
  } detector(context, entry, device);
  FrameBuffer buffer;
  detector.SetFrameSource(&buffer);
  detector.ResetMotionState(0);
  int n = 0;
  auto run = [&](bool motion, int passes) {
    detector.motion = motion;
    for (int i = 0; i < passes; ++i) {
      Store(buffer, ++n);
      detector.Poll(static_cast<std::uint32_t>(n * 250));
    }
  };
  run(true, 5);
  ASSERT_TRUE(detector.InMotion());
  EXPECT_TRUE(entry.inMotion.load());
  run(false, 5);
  ASSERT_FALSE(detector.InMotion());
  EXPECT_FALSE(entry.inMotion.load());

  run(true, 5);
  ASSERT_TRUE(entry.inMotion.load());
  // The detector is switched off in the middle of the period (its thread
  // may end before or after it looked at a frame).
  ASSERT_TRUE(detector.SetRunning(true));
  ASSERT_TRUE(detector.SetRunning(false));
  EXPECT_FALSE(entry.inMotion.load());
}

}  // namespace
}  // namespace qmr
