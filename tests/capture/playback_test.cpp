// Playing recordings back: seeking lands on the frame of that time with its
// stored stamp, files that are cut off or missing say so, a list of files
// plays on across their boundaries, and a clip cut out by copying holds the
// asked range from its key frame on and decodes cleanly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../recording/recording_test_util.h"
#include "capture/recording_player.h"
#include "capture/thumbnail_cache.h"
#include "recording/clip_export.h"
#include "recording/movie_recorder.h"
#include "recording/video_compressor.h"

namespace qmr {
namespace {

// The program's own recording: 10 frames a second for 3 s, frame i stamped
// "f<i>" at i × 100 ms.
std::string MakeOwnRecording(const test::TempDir& dir, const char* codec) {
  const std::string file = dir.File(std::string("own-") + codec + ".avi");
  const BitmapInfoHeader format = MakeRgb24Header(160, 120);
  MovieRecorder recorder;
  EXPECT_TRUE(recorder.Start(file, MakeFourCC(codec), 8500, format, 10));
  for (int i = 0; i < 30; ++i) {
    EXPECT_TRUE(recorder.WriteFrameAt(test::PatternFrame(format, i).data(), format.sizeImage,
                                      std::string("f").append(std::to_string(i)), 1'000'000 + i * 100));
  }
  EXPECT_TRUE(recorder.Stop());
  return file;
}

// ffmpeg's H.264 at 10 frames a second with a key frame every second.
std::string MakeFfmpegRecording(const test::TempDir& dir, const std::string& name,
                                const std::string& extra = "-bf 0") {
  const std::string file = dir.File(name);
  int status = -1;
  test::RunCommand("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=160x120:rate=10 -t 6 "
                   "-c:v libx264 -g 10 -keyint_min 10 -sc_threshold 0 " + extra + " -pix_fmt yuv420p '" +
                       file + "' 2>&1",
                   &status);
  EXPECT_EQ(status, 0);
  return file;
}

double Probe(const std::string& file, const std::string& entry) {
  return std::strtod(test::RunCommand("ffprobe -v error -show_entries " + entry +
                                      " -of csv=p=0 '" + file + "' 2>/dev/null")
                         .c_str(),
                     nullptr);
}

TEST(RecordingPlayer, SeekingShowsTheFrameOfThatTimeWithItsStamp) {
  test::TempDir dir;
  for (const char* codec : {"MJPG", "H264"}) {
    SCOPED_TRACE(codec);
    const std::string file = MakeOwnRecording(dir, codec);
    RecordingPlayer player;
    player.SetMaxSize(80, 80);
    ASSERT_TRUE(player.Open(file)) << player.Error();
    EXPECT_NEAR(player.DurationMs(), 3000, 120);
    PlayerFrame frame;
    for (int k : {17, 3, 29, 0, 18}) {
      ASSERT_TRUE(player.SeekTo(k * 100, &frame)) << k << player.Error();
      EXPECT_EQ(frame.posMs, k * 100);
      EXPECT_EQ(frame.stamp, "f" + std::to_string(k));
      // Scaled to fit the largest size, the shape kept.
      EXPECT_EQ(frame.width, 80);
      EXPECT_EQ(frame.height, 60);
      EXPECT_EQ(frame.rgb.size(), 80u * 60 * 3);
    }
    // A time between frames gives the frame before it; stepping goes on.
    ASSERT_TRUE(player.SeekTo(1250, &frame));
    EXPECT_EQ(frame.stamp, "f12");
    ASSERT_TRUE(player.Next(&frame));
    EXPECT_EQ(frame.stamp, "f13");
    ASSERT_TRUE(player.Next(&frame));
    EXPECT_EQ(frame.stamp, "f14");
    // Past the end: the last frame; then the end.
    ASSERT_TRUE(player.SeekTo(60000, &frame));
    EXPECT_EQ(frame.stamp, "f29");
    EXPECT_FALSE(player.Next(&frame));
    EXPECT_TRUE(player.AtEnd());
    EXPECT_EQ(player.Error(), "");
  }
}

TEST(RecordingPlayer, FilesOfOtherProgramsCutOffAndMissingFiles) {
  test::TempDir dir;
  // A file without stamps: frame times only, seeking from the key frame.
  const std::string h264 = MakeFfmpegRecording(dir, "plain.mp4", "-bf 2");
  RecordingPlayer player;
  ASSERT_TRUE(player.Open(h264)) << player.Error();
  PlayerFrame frame;
  ASSERT_TRUE(player.SeekTo(2700, &frame));
  EXPECT_EQ(frame.posMs, 2700);
  EXPECT_EQ(frame.stamp, "");
  EXPECT_EQ(frame.width, 160);

  // The program's recording cut off at two thirds, as by a power loss.
  const std::string own = MakeOwnRecording(dir, "MJPG");
  const std::string cut = dir.File("cut.avi");
  std::filesystem::copy_file(own, cut);
  std::filesystem::resize_file(cut, std::filesystem::file_size(own) * 2 / 3);
  ASSERT_TRUE(player.Open(cut)) << player.Error();
  int frames = 0;
  std::string last;
  while (player.Next(&frame)) {
    ++frames;
    last = frame.stamp;
  }
  EXPECT_GT(frames, 10);
  EXPECT_LT(frames, 30);
  EXPECT_EQ(last.rfind("f", 0), 0u);
  // Seeking in it still finds what is there.
  ASSERT_TRUE(player.SeekTo(500, &frame)) << player.Error();
  EXPECT_EQ(frame.stamp, "f5");

  EXPECT_FALSE(player.Open(dir.File("gone.avi")));
  EXPECT_NE(player.Error().find("gone.avi"), std::string::npos);
  std::ofstream(dir.File("junk.avi")) << "RIFF not a movie at all";
  EXPECT_FALSE(player.Open(dir.File("junk.avi")));
  EXPECT_FALSE(player.Error().empty());
  EXPECT_FALSE(player.Next(&frame));

  std::string error;
  ASSERT_TRUE(DecodeFirstPicture(own, 40, 40, &frame, &error)) << error;
  EXPECT_EQ(frame.width, 40);
  EXPECT_EQ(frame.stamp, "f0");
  EXPECT_FALSE(DecodeFirstPicture(dir.File("gone.avi"), 40, 40, &frame, &error));
  EXPECT_FALSE(error.empty());
}

// Collects what a session shows.
struct Shown {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, std::int64_t>> frames;  // stamp, wall time
  std::vector<std::string> problems;

  bool WaitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return frames.size() >= count; });
  }
};

TEST(PlaybackSession, PlaysAcrossFilesStepsAndSkipsABrokenFile) {
  test::TempDir dir;
  const std::string a = MakeOwnRecording(dir, "MJPG");
  const std::string b = dir.File("b.avi");
  std::filesystem::copy_file(a, b);
  Shown shown;
  PlaybackSession session(
      [&](const PlayerFrame& f, std::int64_t wall) {
        std::lock_guard<std::mutex> lock(shown.mutex);
        shown.frames.emplace_back(f.stamp, wall);
        shown.changed.notify_all();
      },
      [&](const std::string& text) {
        std::lock_guard<std::mutex> lock(shown.mutex);
        shown.problems.push_back(text);
      });
  const std::int64_t t0 = 1'000'000'000;
  // a, then a missing file, then b right after a: no gap.
  session.SetItems({{a, t0, t0 + 3000}, {dir.File("missing.avi"), t0 + 3000, t0 + 3000}, {b, t0 + 3000, t0 + 6000}});
  session.SeekTo(t0 + 2500);
  ASSERT_TRUE(shown.WaitFor(1));
  {
    std::lock_guard<std::mutex> lock(shown.mutex);
    EXPECT_EQ(shown.frames[0], std::make_pair(std::string("f25"), t0 + 2500));
  }
  session.Step();
  ASSERT_TRUE(shown.WaitFor(2));
  session.SetSpeed(16);
  session.Play();
  // The rest of a (f27..f29) and all of b at 16x: about 0.2 s.
  ASSERT_TRUE(shown.WaitFor(2 + 3 + 30));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(session.Playing());
  std::lock_guard<std::mutex> lock(shown.mutex);
  ASSERT_EQ(shown.frames.size(), 35u);
  EXPECT_EQ(shown.frames[1].first, "f26");
  EXPECT_EQ(shown.frames[4].first, "f29");
  EXPECT_EQ(shown.frames[5], std::make_pair(std::string("f0"), t0 + 3000));
  EXPECT_EQ(shown.frames[34], std::make_pair(std::string("f29"), t0 + 5900));
  ASSERT_EQ(shown.problems.size(), 1u);
  EXPECT_NE(shown.problems[0].find("missing.avi"), std::string::npos);
  EXPECT_EQ(session.PositionMs(), t0 + 5900);
}

TEST(ClipExport, CopiedStreamsStartAtTheKeyFrameAndDecodeCleanly) {
  test::TempDir dir;
  struct Case {
    std::string source;
    std::string target;
    std::int64_t from, to;
    std::int64_t wantFrom, wantTo;
    // Frames stored out of order end the copy at the first frame (in
    // decoding order) past the end: a few frames short of it.
    std::int64_t endSlack = 1;
  };
  const std::vector<Case> cases = {
      // Every frame of MJPEG is a key frame: the range as asked.
      {MakeOwnRecording(dir, "MJPG"), "mjpeg-clip.avi", 1300, 2100, 1300, 2100},
      // One key frame a second: the clip begins at the key frame before.
      {MakeFfmpegRecording(dir, "h264.avi"), "h264-clip.avi", 2500, 4000, 2000, 4000},
      {MakeFfmpegRecording(dir, "bframes.mkv", "-bf 2"), "bframes-clip.mkv", 3100, 4500, 3000, 4500, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const std::string target = dir.File(c.target);
    const ClipResult r = ExportClip(c.source, target, c.from, c.to);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.fromMs, c.wantFrom);
    EXPECT_LE(r.toMs, c.wantTo);
    EXPECT_GE(r.toMs, c.wantTo - c.endSlack);
    // What the result says is what the file holds.
    EXPECT_EQ(r.frames, (r.toMs - r.fromMs) / 100);
    EXPECT_NE(r.message.find("s to"), std::string::npos);
    int status = -1;
    EXPECT_EQ(test::DecodeErrors(target, &status), "");
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(Probe(target, "format=duration"), (r.toMs - r.fromMs) / 1000.0, 0.11);
    const auto streams = test::Probe(target);
    ASSERT_GE(streams.size(), 1u);
    EXPECT_EQ(streams[0].frames, r.frames);
  }
  // The first frame of the MJPEG clip is the recording's frame 13.
  RecordingPlayer clip, source;
  ASSERT_TRUE(clip.Open(dir.File("mjpeg-clip.avi")));
  ASSERT_TRUE(source.Open(cases[0].source));
  PlayerFrame a, b;
  ASSERT_TRUE(clip.Next(&a));
  ASSERT_TRUE(source.SeekTo(1300, &b));
  EXPECT_EQ(a.rgb, b.rgb);

  // Failures leave nothing behind.
  const std::string none = dir.File("none.avi");
  EXPECT_FALSE(ExportClip(cases[0].source, none, 2000, 1000).ok);
  EXPECT_FALSE(ExportClip(cases[0].source, none, 60000, 70000).ok);
  EXPECT_FALSE(ExportClip(dir.File("gone.avi"), none, 0, 1000).ok);
  EXPECT_FALSE(ExportClip(cases[0].source, dir.File("clip.nothing"), 0, 1000).ok);
  EXPECT_FALSE(ExportClip(cases[0].source, cases[0].source, 0, 1000).ok);
  EXPECT_FALSE(std::filesystem::exists(none));
  EXPECT_TRUE(std::filesystem::exists(cases[0].source));
}

}  // namespace
}  // namespace qmr

namespace qmr {
namespace {

// Thumbnails are made once: a second cache over the same folder reads them
// back; a changed source gets a new one; a missing source says so.
TEST(ThumbnailCache, MadeOnceAndReadBack) {
  test::TempDir dir;
  const std::string own = MakeOwnRecording(dir, "MJPG");
  std::mutex mutex;
  std::condition_variable done;
  std::vector<std::pair<std::int64_t, int>> got;  // key, width
  auto ready = [&](std::int64_t key, const PlayerFrame& p, const std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    got.emplace_back(key, p.width);
    done.notify_all();
  };
  auto wait = [&](std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return done.wait_for(lock, std::chrono::seconds(20), [&] { return got.size() >= n; });
  };
  {
    ThumbnailCache cache(dir.File("thumbs"), 48, 48, ready);
    cache.Request(1, own);
    cache.Request(2, dir.File("gone.avi"));
    ASSERT_TRUE(wait(2));
    EXPECT_EQ(cache.Made(), 1);
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got[0], std::make_pair(std::int64_t{1}, 48));
  EXPECT_EQ(got[1], std::make_pair(std::int64_t{2}, 0));
  ThumbnailCache again(dir.File("thumbs"), 48, 48, ready);
  PlayerFrame p;
  std::string error;
  ASSERT_TRUE(again.Picture(own, &p, &error)) << error;
  EXPECT_EQ(again.FromCache(), 1);
  EXPECT_EQ(again.Made(), 0);
  EXPECT_EQ(p.width, 48);
  EXPECT_EQ(p.height, 36);
  const std::string before = again.CacheFile(own);
  std::ofstream(own, std::ios::app) << "more";
  EXPECT_NE(again.CacheFile(own), before);
}

}  // namespace
}  // namespace qmr
