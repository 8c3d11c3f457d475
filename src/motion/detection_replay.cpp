/*
 * Replays a recorded file through a MotionDetector subclass that collects motion periods instead
 * of acting on them. ReplayDetection decodes the video stream with FFmpeg and scales each frame to
 * the zone size or the recording's own size. It stores the frame bottom-up as BGR24 in a pending
 * VideoFrame and calls Poll with the frame's time in milliseconds. The frame source hands that
 * pending frame over at most once per Poll. OnMotion opens a period with a reduced picture at the
 * first check of each motion; OnMotionEnd and Finish close it at the current time.
 */
#include "motion/detection_replay.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "capture/stream_input.h"
#include "capture/video_frame.h"
#include "config/ini_file.h"
#include "motion/motion_detector.h"
#include "recording/bitmap_info.h"

#include "capture/av_handles.h"

namespace qmr {

namespace {


// The detector with the actions replaced by a list of periods.
class ReplayDetector : public MotionDetector {
 public:
  explicit ReplayDetector(const std::string& cameraName) : MotionDetector(nullptr, cameraName) {}
  // Ends any detector thread while the overrides and periods still exist; ReplayDetection itself
  // calls Poll directly.
  ~ReplayDetector() override { SetRunning(false); }

  // Set by ReplayDetection before each Poll, so periods are measured in recording time.
  double now = 0;  // seconds of the frame being offered
  std::vector<ReplayPeriod> periods;

 protected:
  void OnMotion() override {
    // Only the first OnMotion of a motion starts a period; clearing the flag makes later calls
    // during the same motion do nothing.
    if (!MotionBegins()) return;
    ClearMotionBegins();
    // Past the cap, open_ stays false, so this motion's end does not move the end of the last kept
    // period.
    if (periods.size() >= static_cast<size_t>(kReplayMostPeriods)) return;
    ReplayPeriod period;
    period.start = now;
    period.end = now;
    period.why = DescribeCheck();
    Picture(period);
    periods.push_back(std::move(period));
    open_ = true;
  }
  void OnMotionEnd() override {
    if (open_ && !periods.empty()) periods.back().end = now;
    open_ = false;
  }

 public:
  void Finish() {
    if (open_ && !periods.empty()) periods.back().end = now;
    open_ = false;
  }

 private:
  // The judged frame, reduced to at most kReplayPictureWidth.
  void Picture(ReplayPeriod& period) {
    std::vector<std::uint8_t> rgb;
    // On failure the period keeps no picture: width, height and rgb stay empty.
    if (!CurrentFrame().ToImage(rgb)) return;
    const int w = CurrentFrame().Width();
    const int h = CurrentFrame().Height();
    // The width divided by 480, rounded up, at least 1: 1280 gives 3 and a 426-pixel-wide picture,
    // while 480 gives 1.
    const int factor = std::max(1, (w + kReplayPictureWidth - 1) / kReplayPictureWidth);
    period.width = w / factor;
    period.height = h / factor;
    period.rgb.resize(static_cast<size_t>(period.width) * period.height * 3);
    for (int y = 0; y < period.height; ++y) {
      for (int x = 0; x < period.width; ++x) {
        // Every factor-th pixel of every factor-th row is copied, with no averaging.
        const std::uint8_t* from =
            rgb.data() + (static_cast<size_t>(y) * factor * w + static_cast<size_t>(x) * factor) * 3;
        std::memcpy(period.rgb.data() + (static_cast<size_t>(y) * period.width + x) * 3, from, 3);
      }
    }
  }

  bool open_ = false;
};

}  // namespace

ReplayResult ReplayDetection(const std::string& path, const IniFile& ini,
                             const std::string& cameraName, const ReplaySettings& settings,
                             const std::function<bool(double seconds)>& progress) {
  ReplayResult result;
  StreamInput input;
  StreamOptions options;
  options.timeoutMs = 20000;
  // Non-local paths are refused before opening. For an empty path the message says no file was
  // chosen instead of giving the input's reason.
  if (path.empty() || !IsLocalPath(path) || !input.Open(path, options)) {
    result.message = "The recording " + path + " cannot be read: " +
                     (path.empty() ? std::string("no file was chosen") : input.Reason());
    return result;
  }
  AVStream* stream = input.Video();
  const AVCodec* codec = stream != nullptr ? avcodec_find_decoder(stream->codecpar->codec_id)
                                           : nullptr;
  std::unique_ptr<AVCodecContext, CodecCloser> decoder(codec ? avcodec_alloc_context3(codec)
                                                             : nullptr);
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0) {
    result.message = "The recording " + path + " cannot be read: its video cannot be decoded.";
    return result;
  }
  std::unique_ptr<AVFrame, FrameFreer> picture(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  if (!picture || !packet) {
    result.message = "Out of memory.";
    return result;
  }

  ReplayDetector detector(cameraName);
  detector.LoadZoneSettings(ini);
  const int minimumSeconds = settings.minimumSeconds;
  const int lightSwitch = settings.lightSwitch;
  // The lambdas copy the settings, so the sources hold no reference to settings.
  detector.SetMinimumSecondsSource([minimumSeconds] { return minimumSeconds; });
  detector.SetLightSwitchSource([lightSwitch] { return lightSwitch; });
  VideoFrame pending;
  bool offered = false;
  // Hands the pending frame over at most once per offer. The swap gives the detector its pixels
  // and leaves pending holding the detector's previous frame, to be refilled.
  detector.SetFrameSource([&](VideoFrame& frame) {
    if (!offered) return false;
    offered = false;
    std::swap(frame, pending);
    return true;
  });
  detector.ResetMotionState(0);

  std::unique_ptr<SwsContext, ScalerFreer> scaler;
  int outWidth = 0, outHeight = 0;
  const double timeBase = av_q2d(stream->time_base);
  const AVRational rate = av_guess_frame_rate(input.Format(), stream, nullptr);
  // Falls back to 15 frames a second when the stream gives no usable rate; the rate is used only
  // for frames without a timestamp.
  const double frameSeconds = rate.num > 0 && rate.den > 0 ? av_q2d(av_inv_q(rate)) : 1.0 / 15;
  double firstTime = NAN;
  double lastProgress = 0;
  bool stopped = false;

  auto judge = [&](AVFrame* f) {
    // The first decoded frame fixes the size; later frames of another size are scaled to the same
    // output.
    if (outWidth == 0) {
      outWidth = detector.ZoneWidth() > 0 && detector.ZoneHeight() > 0 ? detector.ZoneWidth()
                                                                        : f->width;
      outHeight = detector.ZoneWidth() > 0 && detector.ZoneHeight() > 0 ? detector.ZoneHeight()
                                                                         : f->height;
      // Frames are a multiple of 4 pixels wide, as a camera's are.
      outWidth = std::max(4, outWidth & ~3);
      outHeight = std::max(2, outHeight);
      result.width = outWidth;
      result.height = outHeight;
    }
    // release hands the old context to sws_getCachedContext, which reuses it when the parameters
    // match and otherwise frees it and returns a new one.
    scaler.reset(sws_getCachedContext(scaler.release(), f->width, f->height,
                                      static_cast<AVPixelFormat>(f->format), outWidth, outHeight,
                                      AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scaler) return;
    const std::int32_t bytes = outWidth * outHeight * 3;
    if (!pending.pixels.Allocate(bytes, false) || !pending.pixels.SetLength(bytes)) return;
    // Bottom-up: the first picture row goes to the last stored row.
    std::uint8_t* planes[4] = {pending.pixels.Data() + static_cast<size_t>(outHeight - 1) *
                                                           outWidth * 3,
                               nullptr, nullptr, nullptr};
    // Starting at the last row with a negative stride writes the rows in reverse order.
    int strides[4] = {-outWidth * 3, 0, 0, 0};
    if (sws_scale(scaler.get(), f->data, f->linesize, 0, f->height, planes, strides) <= 0) return;
    pending.header = MakeRgb24Header(outWidth, outHeight);
    ++result.frames;
    const std::int64_t pts = f->best_effort_timestamp;
    // Without a timestamp, the frame's place in the sequence times it: the fifth frame at 15
    // frames a second gets 4/15 s.
    double seconds = pts != AV_NOPTS_VALUE ? static_cast<double>(pts) * timeBase
                                           : static_cast<double>(result.frames - 1) * frameSeconds;
    if (std::isnan(firstTime)) firstTime = seconds;
    // Times count from the first frame, so a stream that starts late still begins at 0.
    seconds -= firstTime;
    const auto ms = static_cast<std::uint32_t>(std::max(0.0, seconds) * 1000.0);
    pending.captureTime = SystemTime{};
    // Example: 3723456 ms becomes 1 h, 2 min, 3 s and 456 ms.
    pending.captureTime.hour = static_cast<std::uint16_t>(ms / 3600000);
    pending.captureTime.minute = static_cast<std::uint16_t>(ms / 60000 % 60);
    pending.captureTime.second = static_cast<std::uint16_t>(ms / 1000 % 60);
    pending.captureTime.milliseconds = static_cast<std::uint16_t>(ms % 1000);
    detector.now = seconds;
    result.seconds = std::max(result.seconds, seconds);
    offered = true;
    // As a live detector would: between checks the frames go unseen.
    detector.Poll(ms);
    // A frame this Poll did not fetch is withdrawn; the next frame overwrites pending.
    offered = false;
    // Progress is reported at most once per second of recording time.
    if (progress && seconds - lastProgress >= 1.0) {
      lastProgress = seconds;
      if (!progress(seconds)) stopped = true;
    }
  };

  auto drain = [&]() {
    // Stops mid-drain once progress asks to stop; frames still in the decoder are dropped.
    while (!stopped && avcodec_receive_frame(decoder.get(), picture.get()) == 0) {
      judge(picture.get());
      av_frame_unref(picture.get());
    }
  };
  for (;;) {
    if (stopped) break;
    input.Arm();
    // A negative read ends the loop, whether at the end of the file or on an error.
    if (input.Read(packet.get()) < 0) break;
    if (packet->stream_index == input.VideoIndex()) {
      // A packet the decoder refuses is skipped, and reading goes on.
      if (avcodec_send_packet(decoder.get(), packet.get()) >= 0) drain();
    }
    av_packet_unref(packet.get());
  }
  if (!stopped) {
    // A null packet flushes the decoder so the frames it still holds are judged; this is skipped
    // after a stop.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
  }
  // Closes a period that is still open at the last judged frame's time.
  detector.Finish();
  if (result.frames == 0) {
    result.message = "The recording " + path + " holds no picture that can be decoded.";
    return result;
  }
  // The periods found are returned even when progress stopped the run.
  result.periods = std::move(detector.periods);
  result.ok = true;
  return result;
}

}  // namespace qmr
