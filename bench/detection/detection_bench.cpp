// The detector over a labelled clip set, at the settings a new camera would
// watch a garden with (background comparison, sensitivity 2 %, light guard
// 60 %), once with the object filter off (as stored cameras judge) and once
// on. Per scene it prints the motion periods wanted, found, missed and
// false, the delay of the first found one, and the detector's processor
// time per check on these clips.
//   detection_bench [clip folder] [scene ...]
// Without a folder the clips are made (once) beside the program.
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <ctime>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture/video_frame.h"
#include "motion/motion_detector.h"

namespace {

// The clips are scaled to this size by ffmpeg, so every frame is exactly 640 * 480 * 3 = 921600
// bytes; kFps sets the simulated time of each frame, frame i arriving at i * 1000 / 15 ms, so
// frame 15 arrives at 1000 ms.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFps = 15;

// Seconds from the start of the clip; a start counts as inside when from <= start <= to + 1.
struct Window {
  double from = 0, to = 0;
};

struct Scene {
  std::string name, file;
  std::vector<Window> wanted;
  Window gap;  // to <= from: none
};

// "3-8" gives from 3 and to 8; anything that does not yield both numbers returns false, possibly
// with from already written.
bool ParseWindow(const std::string& text, Window& window) {
  return std::sscanf(text.c_str(), "%lf-%lf", &window.from, &window.to) == 2;
}

// Each line must give four whitespace-separated fields: name, clip file, comma-separated wanted
// windows and the gap, as in "walk walk.mp4 3-8,20-25 0-0". Lines with fewer fields are skipped,
// and a window that does not parse is dropped alone. A missing labels file yields no scenes, which
// main reports.
std::vector<Scene> ReadLabels(const std::string& folder) {
  std::vector<Scene> scenes;
  std::ifstream in(folder + "/labels.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    Scene scene;
    std::string wanted, gap;
    if (!(fields >> scene.name >> scene.file >> wanted >> gap)) continue;
    std::istringstream windows(wanted);
    std::string one;
    while (std::getline(windows, one, ',')) {
      Window window;
      if (ParseWindow(one, window)) scene.wanted.push_back(window);
    }
    // The result is ignored: a gap that does not parse keeps to <= from (0-0, or from set and to
    // left at 0), which Play reads as no gap.
    ParseWindow(gap, scene.gap);
    scenes.push_back(scene);
  }
  return scenes;
}

// Decoded frames, bottom-up BGR like a camera's.
class Clip {
 public:
  // vflip gives the bottom-up row order and bgr24 the BGR bytes of a camera frame, and scale makes
  // every frame the size of bytes_.
  explicit Clip(const std::string& path) : bytes_(static_cast<size_t>(kWidth) * kHeight * 3) {
    const std::string command = "ffmpeg -v error -nostdin -i '" + path +
                                "' -vf vflip,scale=" + std::to_string(kWidth) + ":" +
                                std::to_string(kHeight) + " -f rawvideo -pix_fmt bgr24 -";
    // If popen fails, pipe_ stays null and Next returns false at once, so Play ends without a
    // check.
    pipe_ = popen(command.c_str(), "r");
  }
  ~Clip() {
    if (pipe_ != nullptr) pclose(pipe_);
  }
  Clip(const Clip&) = delete;
  Clip& operator=(const Clip&) = delete;
  // True only when a whole frame was read; the short or empty read at the end of ffmpeg's output
  // is what Play takes as the end of the clip.
  bool Next(std::vector<std::uint8_t>& frame) {
    frame.resize(bytes_);
    return pipe_ != nullptr && fread(frame.data(), 1, bytes_, pipe_) == bytes_;
  }

 private:
  size_t bytes_;
  FILE* pipe_ = nullptr;
};

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Counts periods and times the verdicts.
struct Judge : qmr::MotionDetector {
  Judge() : qmr::MotionDetector(nullptr, "Bench   NO.1") {}
  ~Judge() override { SetRunning(false); }
  // Wraps the base check so each call adds its processor time and one count, from which Run
  // derives the mean time per check.
  bool Detect() override {
    // Processor time of this thread: on a shared machine the wall clock
    // also counts the time other processes held the core.
    const double start = ThreadSeconds();
    const bool motion = qmr::MotionDetector::Detect();
    seconds += ThreadSeconds() - start;
    ++checks;
    // Any value of QMR_DETECTION_TRACE turns on a line per judged check with the object report.
    if (trace) {
      const qmr::ObjectReport r = LastObjectReport();
      if (r.judged) {
        std::printf("  %6.2fs %s limits %d/%d objects %d largest %.2f%% at %d,%d-%d,%d light %d "
                    "busy %d %s\n",
                    CheckTime() / 1000.0, motion ? "MOTION" : "-", r.lumaLimit, r.chromaLimit,
                    r.regions, r.largestPercent, r.left, r.top, r.right, r.bottom,
                    r.lightRegions, r.busySamples, r.note);
      }
    }
    return motion;
  }
  // A start is recorded, in seconds, only at calls where MotionBegins() is true; the flag is
  // cleared at every call.
  void OnMotion() override {
    if (MotionBegins()) starts.push_back(CheckTime() / 1000.0);
    ClearMotionBegins();
  }
  std::vector<double> starts;
  double seconds = 0;
  long long checks = 0;
  bool trace = std::getenv("QMR_DETECTION_TRACE") != nullptr;
};

// Only the time of day follows the index: frame 30 gives 2000 ms, so 00:00:02.000 on a fixed date.
qmr::VideoFrame Frame(const std::vector<std::uint8_t>& pixels, int index) {
  qmr::VideoFrame frame;
  frame.header.width = kWidth;
  frame.header.height = kHeight;
  frame.header.bitCount = 24;
  frame.header.sizeImage = static_cast<std::uint32_t>(pixels.size());
  frame.pixels.Clear();
  frame.pixels.Append(pixels.data(), static_cast<std::int32_t>(pixels.size()));
  const int ms = index * 1000 / kFps;
  frame.captureTime.year = 2026;
  frame.captureTime.month = 1;
  frame.captureTime.day = 1;
  frame.captureTime.hour = static_cast<std::uint16_t>(ms / 3600000);
  frame.captureTime.minute = static_cast<std::uint16_t>(ms / 60000 % 60);
  frame.captureTime.second = static_cast<std::uint16_t>(ms / 1000 % 60);
  frame.captureTime.milliseconds = static_cast<std::uint16_t>(ms % 1000);
  return frame;
}

// Plays the clip as the camera would deliver it: a frame every 1000 / kFps
// ms, only the newest held; none while the camera is gone, and a reconnect
// reported when it is back.
void Play(Judge& judge, const Scene& scene, const std::string& folder) {
  Clip clip(folder + "/" + scene.file);
  std::vector<std::uint8_t> pixels;
  // read is the last frame taken from ffmpeg, held the newest one the camera has (outside a gap),
  // delivered the last one handed to the detector; -1 means none yet.
  int read = -1, held = -1, delivered = -1;
  // Returns false when nothing newer than the last delivered frame is held, so each frame is
  // handed over at most once and frames overtaken before the detector asks are never seen.
  judge.SetFrameSource([&](qmr::VideoFrame& frame) {
    if (held < 0 || held == delivered) return false;
    frame = Frame(pixels, held);
    delivered = held;
    return true;
  });
  judge.ResetMotionState(0);
  bool gone = false;
  double now = 0;
  // now is the simulated clock in ms; at now = 200, arrived = 200 * 15 / 1000 = 3, so frames up to
  // 3 are read and only frame 3 is held.
  for (;;) {
    const int arrived = static_cast<int>(now * kFps / 1000.0);
    bool ended = false;
    while (read < arrived) {
      if (!clip.Next(pixels)) {
        ended = true;
        break;
      }
      ++read;
      const double t = static_cast<double>(read) / kFps;
      // The gap is half-open: a frame at t == gap.to is delivered again.
      const bool inGap = scene.gap.to > scene.gap.from && t >= scene.gap.from && t < scene.gap.to;
      if (inGap) {
        gone = true;
        continue;
      }
      // The first frame after a gap reports the reconnect before it is held.
      if (gone) {
        gone = false;
        judge.NotifyReconnect();
      }
      held = read;
    }
    // The clip's end stops play at once, so frames read in this round are not polled.
    if (ended) break;
    // A zero or negative wait still advances the clock by 2 ms, so the loop always moves on toward
    // the clip's end.
    const int sleep = judge.Poll(static_cast<std::uint32_t>(now));
    now += sleep > 0 ? sleep : 2;
  }
}

// delay stays -1 when no wanted period was found, and main then leaves its column blank.
struct Score {
  int found = 0, missed = 0, falses = 0;
  double delay = -1;
  double msPerCheck = 0;
};

// A fresh Judge for every run, so no detector state carries over between scenes or between the
// filter off and on.
Score Run(const Scene& scene, const std::string& folder, bool filter) {
  Judge judge;
  judge.SetReference(qmr::MotionDetector::kBackground);
  judge.SetThreshold(2);
  judge.SetLightSwitchSource([] { return 60; });
  judge.SetMinimumSecondsSource([] { return 5; });
  if (filter) judge.SetObjectFilter(qmr::ObjectFilterSettings::ForNewCamera());
  Play(judge, scene, folder);
  Score score;
  // A wanted window is found once; later starts inside it count neither as found nor as false, and
  // a start inside two overlapping windows marks both.
  std::vector<bool> hit(scene.wanted.size(), false);
  for (double start : judge.starts) {
    bool inside = false;
    for (size_t i = 0; i < scene.wanted.size(); ++i) {
      // The second after a window's end is allowed: for window 3-8, a start at 8.6 is inside and
      // one at 9.1 is false.
      if (start >= scene.wanted[i].from && start <= scene.wanted[i].to + 1) {
        inside = true;
        if (!hit[i]) {
          hit[i] = true;
          ++score.found;
          // The delay comes from the first start that finds a window: a start at 3.4 in window 3-8
          // gives 0.4, printed "+0.4s".
          if (score.delay < 0) score.delay = start - scene.wanted[i].from;
        }
      }
    }
    if (!inside) ++score.falses;
  }
  for (bool h : hit) score.missed += h ? 0 : 1;
  // Mean processor ms per check, or 0 when no check ran.
  score.msPerCheck = judge.checks > 0 ? 1000.0 * judge.seconds / static_cast<double>(judge.checks) : 0;
  return score;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : QMR_CLIP_FOLDER;
  // Scene names from argv[2] on; with two arguments or fewer the range is empty and every scene
  // runs.
  std::vector<std::string> only(argv + (argc > 2 ? 2 : argc), argv + argc);
  // The clips are made only when labels.txt is missing; a nonzero exit of the script ends the
  // bench with 1.
  if (!std::ifstream(folder + "/labels.txt")) {
    std::printf("Making the clips in %s ...\n", folder.c_str());
    const std::string command = std::string("sh '") + QMR_MAKE_CLIPS + "' '" + folder + "'";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "could not make the clips\n");
      return 1;
    }
  }
  const std::vector<Scene> scenes = ReadLabels(folder);
  if (scenes.empty()) {
    std::fprintf(stderr, "no scenes in %s/labels.txt\n", folder.c_str());
    return 1;
  }
  std::printf("%-20s %6s | %-28s | %-28s\n", "scene", "wanted", "filter off: found miss false",
              "filter on: found miss false");
  int badOff = 0, badOn = 0;
  double offMs = 0, onMs = 0;
  int runs = 0;
  for (const Scene& scene : scenes) {
    if (!only.empty() && std::find(only.begin(), only.end(), scene.name) == only.end()) continue;
    const Score off = Run(scene, folder, false);
    const Score on = Run(scene, folder, true);
    badOff += off.missed + off.falses;
    badOn += on.missed + on.falses;
    offMs += off.msPerCheck;
    onMs += on.msPerCheck;
    ++runs;
    // Empty unless a wanted period was found, so the delay column stays blank.
    char delayOff[16] = "", delayOn[16] = "";
    if (off.delay >= 0) std::snprintf(delayOff, sizeof delayOff, "+%.1fs", off.delay);
    if (on.delay >= 0) std::snprintf(delayOn, sizeof delayOn, "+%.1fs", on.delay);
    std::printf("%-20s %6zu | %5d %6s %4d %5d  %5.2fms | %5d %6s %4d %5d  %5.2fms\n",
                scene.name.c_str(), scene.wanted.size(), off.found, delayOff, off.missed,
                off.falses, off.msPerCheck, on.found, delayOn, on.missed, on.falses,
                on.msPerCheck);
    // Each row is shown as soon as its scene is done, before the next, slower runs.
    std::fflush(stdout);
  }
  std::printf("misses + false events: filter off %d, filter on %d\n", badOff, badOn);
  // Both sums cover the same runs, so their ratio equals the ratio of the means; offMs > 0 also
  // skips the line when no scene matched.
  if (runs > 0 && offMs > 0) {
    std::printf("mean time per check: filter off %.3f ms, on %.3f ms (%.2fx)\n", offMs / runs,
                onMs / runs, onMs / offMs);
  }
  return 0;
}
