// Recordings keep real time: frames placed by their times, the positions
// between them holding the picture, frames that come too early left out, and
// the data rates each compressor gives a full-HD camera picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "base/log_file.h"
#include "base/process.h"
#include "recording/movie_recorder.h"
#include "recording/video_compressor.h"
#include "recording_test_util.h"

namespace qmr {
namespace {

double ProbedDuration(const std::string& file) {
  const std::string out = test::RunCommand(
      "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "' 2>/dev/null");
  return std::strtod(out.c_str(), nullptr);
}

// Only the non-empty samples of the text stream, in file order.
std::vector<std::string> Stamps(const std::string& file) {
  std::vector<std::string> stamps;
  for (const auto& s : test::ReadTextSamples(file)) {
    if (!s.empty() && s[0] != '\0') stamps.push_back(s.c_str());
  }
  return stamps;
}

// A camera delivering 15 frames a second for 4 s, of which the compressor
// got only some: a run of 10 missing (a stall), then every other one, then
// all, with arrival jitter of a third of a frame time, and a burst at the
// end that comes twice as fast as the rate.
TEST(RealTimeRecording, FramesGoToThePlaceOfTheirTime) {
  test::TempDir dir;
  const BitmapInfoHeader format = MakeRgb24Header(160, 120);
  for (const char* codec : {"MJPG", "H264"}) {
    SCOPED_TRACE(codec);
    const std::string file = dir.File(std::string(codec) + ".avi");
    MovieRecorder recorder;
    ASSERT_TRUE(recorder.Start(file, MakeFourCC(codec), 8500, format, 15));
    const std::int64_t start = 1'000'000;
    std::vector<int> given;
    for (int i = 0; i < 60; ++i) {
      if (i >= 5 && i < 15) continue;            // a stall of 10 frames
      if (i >= 15 && i < 35 && i % 2 == 1) continue;  // every other one
      const std::int64_t jitter = (i % 3 == 1) ? 22 : (i % 3 == 2 ? -20 : 0);
      const std::int64_t t = start + (i * 1000 + 7) / 15 + (i == 0 ? 0 : jitter);
      ASSERT_TRUE(recorder.WriteFrameAt(test::PatternFrame(format, i).data(), format.sizeImage,
                                        "f" + std::to_string(i), t))
          << i;
      given.push_back(i);
    }
    // A burst at 30 frames a second after frame 59 (4 s): half are left out.
    int burstWritten = 0;
    for (int j = 1; j <= 30; ++j) {
      const std::int64_t t = start + 4000 - 67 + j * 33;
      if (recorder.WriteFrameAt(test::PatternFrame(format, 100 + j).data(), format.sizeImage,
                                std::string("b").append(std::to_string(j)), t)) {
        ++burstWritten;
      }
    }
    EXPECT_GE(burstWritten, 14);
    EXPECT_LE(burstWritten, 16);
    EXPECT_GE(recorder.FramesLeftOut(), 14u);
    // 10 + 10 positions without a frame of their own.
    EXPECT_EQ(recorder.EmptyPositions(), 20u);
    const std::uint32_t positions = recorder.FramesWritten();
    ASSERT_TRUE(recorder.Stop());

    // 4 s of frames then 1 s of burst: 5 s of recording, to a frame.
    EXPECT_NEAR(positions, 75, 1);
    EXPECT_NEAR(ProbedDuration(file), 5.0, 0.15);
    int status = -1;
    EXPECT_EQ(test::DecodeErrors(file, &status), "");
    // Every frame given before the burst is in, once, in order.
    const auto stamps = Stamps(file);
    ASSERT_EQ(stamps.size(), given.size() + burstWritten);
    for (std::size_t k = 0; k < given.size(); ++k) {
      EXPECT_EQ(stamps[k], "f" + std::to_string(given[k]));
    }
  }
}

// A clock that is set back or jumps an hour ahead neither empties the
// recording nor fills an hour with one picture: the count goes on.
TEST(RealTimeRecording, AClockJumpStartsTheCountAfresh) {
  test::TempDir dir;
  const BitmapInfoHeader format = MakeRgb24Header(64, 48);
  const std::string file = dir.File("jump.avi");
  MovieRecorder recorder;
  ASSERT_TRUE(recorder.Start(file, MakeFourCC("MJPG"), 8500, format, 10));
  std::int64_t t = 50'000;
  for (int i = 0; i < 30; ++i) {
    if (i == 10) t += 3'600'000;  // summer time
    if (i == 20) t -= 7'200'000;  // the clock set back
    ASSERT_TRUE(recorder.WriteFrameAt(test::PatternFrame(format, i).data(), format.sizeImage,
                                      "s", t))
        << i;
    t += 100;
  }
  EXPECT_EQ(recorder.FramesWritten(), 30u);
  EXPECT_EQ(recorder.EmptyPositions(), 0u);
  recorder.Stop();
  EXPECT_NEAR(ProbedDuration(file), 3.0, 0.15);
}

// A recording that lost frame times says so once in the log, with the
// numbers; one that lost none says nothing.
TEST(RealTimeRecording, TheLogSaysOncePerRecordingWhatWasDropped) {
  test::TempDir dir;
  SetApplicationFolder(dir.Path());
  LogFile::ResetPath();
  const std::string log = LogFile::Path();
  const BitmapInfoHeader format = MakeRgb24Header(64, 48);
  MovieRecorder recorder;
  ASSERT_TRUE(recorder.Start(dir.File("whole.avi"), MakeFourCC("MJPG"), 8500, format, 10));
  for (int i = 0; i < 10; ++i) {
    recorder.WriteFrameAt(test::PatternFrame(format, i).data(), format.sizeImage, "s", i * 100);
  }
  recorder.Stop();
  ASSERT_TRUE(recorder.Start(dir.File("gaps.avi"), MakeFourCC("MJPG"), 8500, format, 10));
  for (int i = 0; i < 20; i += 4) {
    recorder.WriteFrameAt(test::PatternFrame(format, i).data(), format.sizeImage, "s", i * 100);
  }
  recorder.Stop();
  recorder.Stop();
  const std::string text = test::RunCommand("cat '" + log + "' 2>/dev/null");
  EXPECT_EQ(text.find("whole.avi"), std::string::npos) << text;
  const auto first = text.find("gaps.avi");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_EQ(text.find("gaps.avi", first + 1), std::string::npos) << text;
  EXPECT_NE(text.find(" 12 of its 17 frame times"), std::string::npos) << text;
}

// Full-HD camera-like pictures (a gradient with sensor noise and a moving
// object) at 15 frames a second, 3 s of them: the data rate of each
// compressor at the default quality of motion recordings stays where a
// surveillance recording belongs, H.264 far below Motion JPEG.
TEST(RealTimeRecording, DataRatesAtTheDefaultQualityAreSensible) {
  test::TempDir dir;
  const BitmapInfoHeader format = MakeRgb24Header(1920, 1080);
  const int stride = BitmapRowStride(format.width, 24);
  std::vector<std::uint8_t> base(static_cast<std::size_t>(stride) * format.height);
  for (int y = 0; y < format.height; ++y) {
    for (int x = 0; x < format.width; ++x) {
      std::uint8_t* p = base.data() + static_cast<std::size_t>(y) * stride + x * 3;
      p[0] = static_cast<std::uint8_t>(40 + x / 16);
      p[1] = static_cast<std::uint8_t>(60 + y / 8);
      p[2] = static_cast<std::uint8_t>(((x / 64 + y / 64) % 2) ? 160 : 90);
    }
  }
  // Four noise fields, cycled: every frame differs from the one before.
  std::mt19937 random(7);
  std::vector<std::vector<std::uint8_t>> frames(4, base);
  for (auto& f : frames) {
    for (auto& b : f) b = static_cast<std::uint8_t>(std::clamp(b + int(random() % 7) - 3, 0, 255));
  }
  const int kFrames = 45;
  std::vector<CompressorInfo> offered;
  EnumerateCompressors(offered);
  double mjpegBits = 0;
  for (const char* codec : {"MJPG", "H264", "FMP4"}) {
    SCOPED_TRACE(codec);
    bool present = false;
    for (const auto& c : offered) present = present || c.handler == MakeFourCC(codec);
    if (!present) continue;
    const std::string file = dir.File(std::string(codec) + ".avi");
    MovieRecorder recorder;
    ASSERT_TRUE(recorder.Start(file, MakeFourCC(codec), 8500, format, 15));
    for (int i = 0; i < kFrames; ++i) {
      auto& f = frames[i % 4];
      // The object: a bright block that moves 24 pixels a frame.
      for (int y = 400; y < 560; ++y) {
        std::uint8_t* row = f.data() + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < 200; ++x) {
          const int at = (i * 24 + x) % format.width;
          row[at * 3] = row[at * 3 + 1] = row[at * 3 + 2] = 230;
        }
      }
      ASSERT_TRUE(recorder.WriteFrameAt(f.data(), f.size(), "s", i * 1000 / 15));
    }
    recorder.Stop();
    const double seconds = kFrames / 15.0;
    const double bits = static_cast<double>(std::filesystem::file_size(file)) * 8 / seconds;
    std::printf("%s: %.2f Mbit/s\n", codec, bits / 1e6);
    if (std::string(codec) == "MJPG") mjpegBits = bits;
    if (std::string(codec) == "H264") {
      EXPECT_GT(bits, 0.3e6);
      EXPECT_LT(bits, 5e6);
      EXPECT_LT(bits, mjpegBits / 2);
    } else {
      EXPECT_LT(bits, 40e6);
    }
  }
}

// Large pictures are shared among threads; one frame in still gives one
// packet out.
TEST(RealTimeRecording, LargePicturesGetThreads) {
  VideoCompressor small, large;
  ASSERT_TRUE(small.Open(MakeFourCC("H264"), MakeRgb24Header(320, 240), 8500, 0, 15));
  ASSERT_TRUE(large.Open(MakeFourCC("H264"), MakeRgb24Header(1920, 1080), 8500, 0, 15));
  EXPECT_EQ(small.Threads(), 1);
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores > 1) {
    EXPECT_GT(large.Threads(), 1);
  }
  ASSERT_TRUE(large.StartSequence());
  const BitmapInfoHeader format = MakeRgb24Header(1920, 1080);
  for (int i = 0; i < 3; ++i) {
    const std::uint8_t* data = nullptr;
    bool key = false;
    std::int32_t size = 0;
    EXPECT_TRUE(large.CompressFrame(test::PatternFrame(format, i).data(), &data, &key, &size)) << i;
    EXPECT_GT(size, 0);
  }
}

}  // namespace
}  // namespace qmr
