// A recording by hand of a full-HD camera keeps real time with every
// compressor: however many frames the compressor keeps up with, the file
// plays as long as the recording ran, with a sensible size.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/log_file.h"
#include "base/process.h"
#include "capture/capture_device.h"
#include "capture/pattern_source.h"
#include "recording/video_compressor.h"

namespace qmr {
namespace {

std::string Shell(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

TEST(RecordingTime, FullHdRecordingPlaysAsLongAsItRan) {
  char pattern[] = "/tmp/qmr-record-time-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  SetApplicationFolder(dir);
  LogFile::ResetPath();
  std::vector<CompressorInfo> offered;
  EnumerateCompressors(offered);
  for (const char* codec : {"H264", "MJPG"}) {
    SCOPED_TRACE(codec);
    bool present = false;
    for (const auto& c : offered) present = present || c.handler == MakeFourCC(codec);
    if (!present) continue;
    CaptureDevice device;
    ASSERT_TRUE(device.Open(std::make_unique<PatternSource>(
        ParsePatternParameters("pattern 1920x1080@15 motion=10 still=0"))));
    ASSERT_TRUE(device.Start());
    const std::string file = dir + "/" + codec + ".avi";
    ASSERT_TRUE(device.Record(true, file, MakeFourCC(codec), 85));
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    ASSERT_TRUE(device.Record(false, "", 0, 0));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    device.Stop();

    const double duration = std::strtod(
        Shell("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file + "'").c_str(),
        nullptr);
    // The first frame comes a little after the start, the last a little
    // before the stop: within a few frame times of the wall clock.
    EXPECT_GT(duration, wall - 0.5) << "wall " << wall;
    EXPECT_LT(duration, wall + 0.2) << "wall " << wall;
    const long positions = std::strtol(
        Shell("ffprobe -v error -count_packets -select_streams v -show_entries "
            "stream=nb_read_packets -of csv=p=0 '" + file + "'").c_str(),
        nullptr, 10);
    // Never more frames than the time holds; a busy machine may make the
    // encoder drop a few (evenly, the duration stays true).
    EXPECT_LE(positions, duration * 15 + 1.5);
    EXPECT_GE(positions, duration * 15 * 0.8);
    const double megabits = std::filesystem::file_size(file) * 8 / duration / 1e6;
    std::printf("%s: %.2f s for %.2f s, %ld frame times, %.2f Mbit/s\n", codec, duration, wall,
                positions, megabits);
    if (std::string(codec) == "H264") {
      EXPECT_LT(megabits, 6.0);
    }
    EXPECT_EQ(Shell("ffmpeg -nostdin -v error -i '" + file + "' -f null - 2>&1"), "");
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace qmr
