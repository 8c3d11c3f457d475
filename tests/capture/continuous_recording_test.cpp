// Round-the-clock recording in segments: where segments end, that every
// frame lands in exactly one of them, that a killed program leaves a
// playable segment, and that copied streams begin each segment with a key
// frame.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../recording/recording_test_util.h"
#include "../support/rtsp_peer.h"
#include "base/log_file.h"
#include "base/process.h"
#include "capture/capture_device.h"
#include "capture/continuous_movie.h"
#include "capture/packet_source.h"
#include "capture/packet_tap.h"
#include "capture/pattern_source.h"
#include "capture/segment_series.h"
#include "storage/event_names.h"

namespace qmr {
namespace {

// Segment files of a folder, in name (= time) order.
std::vector<std::string> Segments(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    // Only names that ParseOwnName accepts and that mark a continuous segment are kept, so a hand
    // recording such as "by hand.avi" in the same folder is skipped.
    const auto own = ParseOwnName(entry.path().filename().string());
    if (own && own->kind == EventKind::Continuous) files.push_back(entry.path().string());
  }
  // Every path shares the folder prefix, so sorting whole paths orders them by file name alone.
  std::sort(files.begin(), files.end());
  return files;
}

// Reads the text sample of each frame in a file, as written beside the video, and keeps them in
// file order.
std::vector<std::string> Stamps(const std::string& file) {
  std::vector<std::string> stamps;
  for (std::string s : test::ReadTextSamples(file)) {
    // Cutting at the first zero also drops anything after it, and a sample holding only the
    // terminator becomes empty and is skipped.
    s = s.c_str();  // the zero terminator
    if (!s.empty()) stamps.push_back(s);
  }
  return stamps;
}

double Duration(const std::string& file) {
  const std::string out = test::RunCommand(
      "ffprobe -v error -select_streams v:0 -show_entries format=duration -of csv=p=0 '" + file +
      "'");
  // If ffprobe prints nothing or no number, strtod yields 0.0, which fails every duration check
  // below rather than passing them.
  return std::strtod(out.c_str(), nullptr);
}

// What the event index would hear.
struct Told {
  // A segment that was started but never ended keeps end and size at -1, which makes the end and
  // size checks fail.
  struct Segment {
    std::string path;
    std::int64_t start = 0, end = -1, size = -1;
  };
  std::vector<Segment> segments;
  void Wire(ContinuousSetup& setup) {
    // The index returned here is the id that ended later receives, so segments are numbered in the
    // order they were started.
    setup.started = [this](const std::string& path, std::int64_t startMs) {
      segments.push_back({path, startMs});
      return static_cast<std::int64_t>(segments.size() - 1);
    };
    setup.ended = [this](std::int64_t id, const std::string& path, std::int64_t endMs,
                         std::int64_t size) {
      // An ASSERT inside this void lambda leaves only the lambda: an id never handed out by
      // started is reported and is not used to index the vector.
      ASSERT_GE(id, 0);
      ASSERT_LT(id, static_cast<std::int64_t>(segments.size()));
      EXPECT_EQ(segments[id].path, path);
      segments[id].end = endMs;
      segments[id].size = size;
    };
  }
};

TEST(SegmentSeries, SegmentsEndOnTheLocalClockAndNamesAreNeverReused) {
  const std::int64_t minute = 60000, ten = 10 * minute;
  // A time on a ten-minute boundary of the local clock.
  const std::int64_t now = NowMs();
  // UntilBoundary gives the milliseconds from now to the next boundary, so adding it lands exactly
  // on one.
  const std::int64_t on = now + SegmentSeries::UntilBoundary(now, ten);
  // 40 ms past a boundary: 600000 - 40 = 599960 ms remain.
  EXPECT_EQ(SegmentSeries::UntilBoundary(on + 40, ten), ten - 40);
  EXPECT_EQ(SegmentSeries::UntilBoundary(on - 3 * minute, ten), 3 * minute);
  // A sliver before a boundary runs on to the next one.
  EXPECT_EQ(SegmentSeries::UntilBoundary(on - 1000, ten), ten + 1000);

  test::TempDir dir;
  ContinuousSetup setup;
  // The folder is two levels deep and does not exist yet; the fopen below succeeding shows that
  // PathFor created it, and the trailing slash is not doubled in the path.
  setup.folder = dir.File("deep/er") + "/";
  setup.camera = "Gate   NO.1";
  setup.segmentSeconds = 0;  // taken as a second
  const SegmentSeries series(setup);
  EXPECT_EQ(series.LengthMs(), 1000);
  std::string problem;
  // A fixed instant keeps the expected names independent of the clock.
  const std::int64_t t = 1800000000123;
  const std::string first = series.PathFor(t, problem);
  ASSERT_FALSE(first.empty()) << problem;
  EXPECT_EQ(first, dir.File("deep/er/") + ContinuousSegmentName("Gate   NO.1", t));
  // Creating the file takes its name, so the next request for the same instant must not hand it
  // out again.
  std::FILE* f = std::fopen(first.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // With the name taken, the start moves on by one millisecond to get a fresh name instead of
  // overwriting the file.
  EXPECT_EQ(series.PathFor(t, problem), dir.File("deep/er/") + ContinuousSegmentName("Gate   NO.1", t + 1));

  // New folders can not be made under /proc, so PathFor returns an empty path and explains why in
  // problem.
  setup.folder = "/proc/no-such-folder";
  EXPECT_EQ(SegmentSeries(setup).PathFor(t, problem), "");
  EXPECT_NE(problem.find("can not be created"), std::string::npos);
}

TEST(ContinuousMovie, EveryFrameLandsInExactlyOneSegmentOfTheSetLength) {
  SetApplicationFolder("/tmp");
  test::TempDir dir;
  Told told;
  ContinuousSetup setup;
  setup.folder = dir.Path();
  setup.camera = "Yard";
  setup.segmentSeconds = 2;
  setup.handler = MakeFourCC("MJPG");
  told.Wire(setup);
  ContinuousMovie movie;
  ASSERT_TRUE(movie.Start(setup));
  const BitmapInfoHeader header = MakeRgb24Header(64, 48);
  // Ten frames a second from 100 ms past a two-second boundary of the local
  // clock: segments of frames 0-18, 19-38, 39-58 and 59-64.
  const std::int64_t wall0 = 1800000000000 + 100 -
                             (2000 - SegmentSeries::UntilBoundary(1800000000000, 2000)) % 2000;
  // With segments 2000 ms long and frame 0 at 100 ms past a boundary, the next boundaries fall at
  // wall0 + 1900, 3900 and 5900, which are the times of frames 19, 39 and 59; the first segment is
  // shorter because it runs only to the first boundary.
  for (int i = 0; i < 65; ++i) {
    const auto frame = test::PatternFrame(header, i);
    ASSERT_TRUE(movie.WriteFrame(frame.data(), frame.size(), header, 10,
                                 "frame " + std::to_string(i), 10000 + i * 100, wall0 + i * 100))
        << i;
  }
  movie.Stop();
  // Once stopped, the movie refuses frames instead of opening a new segment.
  EXPECT_FALSE(movie.WriteFrame(nullptr, 0, header, 10, "", 0, 0));
  EXPECT_EQ(movie.Segments(), 4u);
  EXPECT_EQ(movie.FramesWritten(), 65u);

  const auto files = Segments(dir.Path());
  ASSERT_EQ(files.size(), 4u);
  ASSERT_EQ(told.segments.size(), 4u);
  // The trailing 65 lets entry k + 1 give both the next segment's start and, for the last segment,
  // its frame count.
  const int firstFrame[] = {0, 19, 39, 59, 65};
  std::vector<std::string> all;
  for (std::size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(files[k]);
    EXPECT_EQ(told.segments[k].path, files[k]);
    EXPECT_EQ(told.segments[k].start, wall0 + firstFrame[k] * 100);
    // The start time encoded in the file name matches the start reported to the index.
    EXPECT_EQ(ParseOwnName(std::filesystem::path(files[k]).filename().string())->startMs,
              told.segments[k].start);
    if (k + 1 < files.size()) {
      // No gap and no overlap in time either.
      EXPECT_EQ(told.segments[k].end, wall0 + firstFrame[k + 1] * 100);
    }
    // The reported size equals the size on disk after Stop, so it is taken once the file is
    // complete.
    EXPECT_EQ(told.segments[k].size,
              static_cast<std::int64_t>(std::filesystem::file_size(files[k])));
    const auto streams = test::Probe(files[k]);
    ASSERT_GE(streams.size(), 1u);
    EXPECT_EQ(streams[0].frames, firstFrame[k + 1] - firstFrame[k]);
    int status = 0;
    EXPECT_EQ(test::DecodeErrors(files[k], &status), "");
    const auto stamps = Stamps(files[k]);
    all.insert(all.end(), stamps.begin(), stamps.end());
  }
  ASSERT_EQ(all.size(), 65u);
  // Joined in segment order, the stamps run 0 to 64 with none missing or repeated.
  for (int i = 0; i < 65; ++i) EXPECT_EQ(all[i], "frame " + std::to_string(i));

  // A frame of another size begins a segment of its own at once.
  Told again;
  // Wiring again replaces the callbacks in setup, so only again hears the segments below and told
  // keeps the four from before.
  told.Wire(setup);
  again.Wire(setup);
  test::TempDir second;
  setup.folder = second.Path();
  ASSERT_TRUE(movie.Start(setup));
  const BitmapInfoHeader larger = MakeRgb24Header(96, 64);
  // Frames 0 and 1 are 64x48 and frames 2 and 3 are 96x64, all within 400 ms, so only the change
  // of size can split them into two segments.
  for (int i = 0; i < 4; ++i) {
    const BitmapInfoHeader& h = i < 2 ? header : larger;
    const auto frame = test::PatternFrame(h, i);
    EXPECT_TRUE(movie.WriteFrame(frame.data(), frame.size(), h, 10, "f", 10000 + i * 100,
                                 wall0 + i * 100));
  }
  movie.Stop();
  EXPECT_EQ(Segments(second.Path()).size(), 2u);
  EXPECT_EQ(again.segments.size(), 2u);

  // No compressor: nothing is armed.
  setup.handler = 0;
  // A handler of 0 makes Start fail, and the movie reports itself inactive.
  EXPECT_FALSE(movie.Start(setup));
  EXPECT_FALSE(movie.Active());
}

TEST(ContinuousMovie, APatternCameraRecordsWithoutLosingOrDoublingFramesBesideARecordingByHand) {
  test::TempDir dir;
  SetApplicationFolder(dir.Path());
  LogFile::ResetPath();
  CaptureDevice device;
  ASSERT_TRUE(device.Open(std::make_unique<PatternSource>(
      ParsePatternParameters("pattern 160x120@10 motion=10 still=0"))));
  ASSERT_TRUE(device.Start());
  Told told;
  ContinuousSetup setup;
  setup.folder = dir.File("avi");
  setup.camera = "Pattern";
  setup.segmentSeconds = 1;
  setup.handler = MakeFourCC("MJPG");
  told.Wire(setup);
  std::string problem;
  // Passing true here is what makes ContinuousMarksMotion report true.
  ASSERT_TRUE(device.StartContinuous(setup, true, problem)) << problem;
  EXPECT_TRUE(device.ContinuousRecording());
  EXPECT_TRUE(device.ContinuousMarksMotion());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // The hand recording overlaps the continuous one for 1.5 seconds, so both take frames from the
  // same device at once.
  ASSERT_TRUE(device.Record(true, dir.File("by hand.avi"), MakeFourCC("MJPG"), 85));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  device.Record(false, "", 0, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  device.StopContinuous();
  EXPECT_FALSE(device.ContinuousRecording());
  // The count is read before device.Stop so it covers exactly the frames sent to the segments.
  const std::uint64_t written = device.ContinuousMovieOf().FramesWritten();
  device.Stop();

  EXPECT_GT(test::Probe(dir.File("by hand.avi"))[0].frames, 5);
  const auto files = Segments(dir.File("avi"));
  // About four seconds of recording with one-second segments leaves at least three files.
  ASSERT_GE(files.size(), 3u);
  EXPECT_EQ(told.segments.size(), files.size());
  std::vector<std::string> all;
  for (std::size_t k = 0; k < files.size(); ++k) {
    int status = 0;
    EXPECT_EQ(test::DecodeErrors(files[k], &status), "") << files[k];
    EXPECT_GE(told.segments[k].end, told.segments[k].start);
    if (k + 1 < files.size()) {
      EXPECT_EQ(told.segments[k].end, told.segments[k + 1].start);
      if (k > 0) {
        // The first and last segments are cut by start and stop, so only the inner ones must last
        // about one second.
        EXPECT_NEAR(Duration(files[k]), 1.0, 0.25) << files[k];
      }
    }
    const auto stamps = Stamps(files[k]);
    all.insert(all.end(), stamps.begin(), stamps.end());
  }
  // Every frame the movie counted shows up as exactly one stamp across all segments.
  EXPECT_EQ(all.size(), written);
  // The stamps carry milliseconds: strictly rising means none twice.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_LT(all[i - 1], all[i]) << i;
}

TEST(ContinuousMovie, AKilledProgramLeavesAPlayableSegment) {
  test::TempDir dir;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child records until it is killed; its loop never returns, and _exit with 2 or 3 marks
  // which setup step failed.
  if (child == 0) {
    SetApplicationFolder(dir.Path());
    CaptureDevice device;
    if (!device.Open(std::make_unique<PatternSource>(
            ParsePatternParameters("pattern 160x120@10 motion=10 still=0"))) ||
        !device.Start()) {
      _exit(2);
    }
    ContinuousSetup setup;
    setup.folder = dir.Path();
    setup.camera = "Killed";
    // Ten-minute segments make sure no segment closes normally in the three seconds before the
    // kill.
    setup.segmentSeconds = 600;
    setup.handler = MakeFourCC("MJPG");
    std::string problem;
    if (!device.StartContinuous(setup, false, problem)) _exit(3);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  waitpid(child, &status, 0);
  // If the child was not killed it exited by itself, and its exit code tells which step failed.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << WEXITSTATUS(status);
  const auto files = Segments(dir.Path());
  ASSERT_EQ(files.size(), 1u);
  const auto streams = test::Probe(files[0]);
  ASSERT_GE(streams.size(), 1u);
  // Three seconds at 10 frames a second gives about 30 frames, and more than 10 must still be
  // readable from the segment that was never closed.
  EXPECT_GT(streams[0].frames, 10);
  int decode = 0;
  EXPECT_EQ(test::DecodeErrors(files[0], &decode), "");
  EXPECT_EQ(decode, 0);
}

TEST(ContinuousCopy, CopiedSegmentsBeginWithKeyFramesAndHoldEveryPacket) {
  const testing::RtspPeer peer;
  ASSERT_TRUE(peer.Ready());
  test::TempDir dir;
  SetApplicationFolder(dir.Path());
  PacketTap tap("Gate");
  Told told;
  ContinuousSetup setup;
  setup.folder = dir.Path();
  setup.camera = "Gate";
  setup.segmentSeconds = 2;
  told.Wire(setup);
  // No handler is set here, unlike the MJPG tests; segments are made from the packets the tap
  // receives.
  tap.StartContinuous(setup);
  PacketSource source(peer.Url("h264/main"), "Gate", StreamOptions{});
  ASSERT_TRUE(source.Start(tap));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  // Waits for four segments, but gives up after 40 seconds so a silent stream can not hang the
  // test.
  while (tap.ContinuousSegments() < 4 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  source.Stop();
  tap.StopContinuous();
  EXPECT_FALSE(tap.ContinuousRecording());
  const auto files = Segments(dir.Path());
  ASSERT_GE(files.size(), 4u);
  EXPECT_EQ(told.segments.size(), files.size());
  long total = 0;
  for (std::size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(files[k]);
    // ffprobe prints one flags line per video packet, with K marking a key frame.
    const std::string flags = test::RunCommand(
        "ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 '" +
        files[k] + "'");
    ASSERT_FALSE(flags.empty());
    // The first packet of every segment, including the first segment, must be a key frame.
    EXPECT_EQ(flags[0], 'K');
    // Counting lines gives the packets in the segment; summed over all files this must equal what
    // the tap reports it wrote.
    total += static_cast<long>(std::count(flags.begin(), flags.end(), '\n'));
    int status = 0;
    EXPECT_EQ(test::DecodeErrors(files[k], &status), "");
    // Key frames come every second: a segment ends within one of its
    // two-second boundary.
    if (k > 0 && k + 1 < files.size()) {
      // The bounds allow a segment to end up to one key frame interval before or after its
      // two-second boundary.
      EXPECT_GT(Duration(files[k]), 0.9);
      EXPECT_LT(Duration(files[k]), 3.1);
      EXPECT_EQ(told.segments[k].end, told.segments[k + 1].start);
    }
  }
  EXPECT_EQ(static_cast<std::uint64_t>(total), tap.ContinuousPackets());
  // Only packets before the very first key frame are not kept.
  EXPECT_GE(tap.ContinuousPackets() + 15, tap.Packets());
}

}  // namespace
}  // namespace qmr
