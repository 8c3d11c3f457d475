/*
 * Opens a stream through StreamInput, copies what it describes into the result and, only when a
 * picture is wanted, decodes the first video frame and converts it to BGR24 at its own size.
 * Decoding uses a single-threaded decoder and reads packets until one frame comes out, the input
 * fails or twice the read time limit has passed. Each failure is built by Failed, with the
 * stream's info copied in whenever it is already known. A frame that decodes but cannot be
 * converted still gives an ok probe, with bgr left empty.
 */
#include "capture/stream_probe.h"

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/time.h>
#include <libswscale/swscale.h>
}

#include "capture/av_handles.h"

namespace qmr {

namespace {


// Sets only failure and reason; ok stays false, and callers that already hold the stream's info
// copy it in themselves.
StreamProbe Failed(StreamFailure failure, std::string reason) {
  StreamProbe probe;
  probe.failure = failure;
  probe.reason = std::move(reason);
  return probe;
}

}  // namespace

StreamProbe ProbeStream(const std::string& url, const StreamOptions& options, bool wantPicture,
                        const std::atomic<bool>* stop) {
  StreamInput input(stop);
  if (!input.Open(url, options)) return Failed(input.Failure(), input.Reason());
  StreamProbe probe;
  probe.info = input.Info();
  if (!wantPicture) {
    probe.ok = true;
    return probe;
  }
  const AVStream* stream = input.Video();
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  std::unique_ptr<AVCodecContext, CodecCloser> codec(
      decoder != nullptr ? avcodec_alloc_context3(decoder) : nullptr);
  // One thread: the first picture comes out for the first packet that
  // completes it, not a few packets later.
  if (codec) codec->thread_count = 1;
  if (!codec || avcodec_parameters_to_context(codec.get(), stream->codecpar) < 0 ||
      avcodec_open2(codec.get(), decoder, nullptr) < 0) {
    StreamProbe failed = Failed(StreamFailure::kNoVideo, StreamFailureText(StreamFailure::kNoVideo) +
                                                             ": no decoder for " + probe.info.codec);
    failed.info = probe.info;
    return failed;
  }
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameFreer> frame(av_frame_alloc());
  if (!packet || !frame) return Failed(StreamFailure::kOther, "out of memory");
  // Each read has the time limit; the whole look gets twice that, enough
  // for a camera whose key frames come seconds apart.
  bool decoded = false;
  const std::int64_t started = av_gettime_relative();
  while (!decoded) {
    // Example: timeoutMs 5000 gives 2 * 5000 * 1000 = 10,000,000 microseconds of
    // av_gettime_relative, 10 s. MarkFailed records kTimeout so that the check after the loop
    // reports a timeout rather than kNoVideo.
    if (av_gettime_relative() - started > std::int64_t{2} * options.timeoutMs * 1000) {
      input.MarkFailed(StreamFailure::kTimeout);
      break;
    }
    // A negative read (error, end of stream, stop) ends the loop; the input's recorded failure
    // then decides the result.
    if (input.Read(packet.get()) < 0) break;
    if (packet->stream_index == input.VideoIndex() &&
        avcodec_send_packet(codec.get(), packet.get()) >= 0) {
      // A packet that does not yet complete a picture leaves decoded false, and the loop reads the
      // next one.
      decoded = avcodec_receive_frame(codec.get(), frame.get()) == 0;
    }
    av_packet_unref(packet.get());
  }
  if (!decoded) {
    // No failure on the input means the stream ended or gave only undecodable packets, which is
    // reported as kNoVideo.
    StreamProbe failed = Failed(input.Failure() == StreamFailure::kNone ? StreamFailure::kNoVideo
                                                                        : input.Failure(),
                                input.Failure() == StreamFailure::kNone
                                    ? StreamFailureText(StreamFailure::kNoVideo) +
                                          ": no picture could be decoded"
                                    : input.Reason());
    failed.info = probe.info;
    return failed;
  }
  const int width = frame->width, height = frame->height;
  std::unique_ptr<SwsContext, ScalerFreer> scaler(
      sws_getContext(width, height, static_cast<AVPixelFormat>(frame->format), width, height,
                     AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr));
  // Without a scaler, or when scaling fails, the picture size stays 0 x 0 and bgr empty, yet the
  // probe is ok.
  if (scaler) {
    probe.bgr.resize(static_cast<std::size_t>(width) * 3 * height);
    std::uint8_t* planes[4] = {probe.bgr.data(), nullptr, nullptr, nullptr};
    // Rows are packed without padding: width 640 gives a stride of 1920 bytes and a 1920 * 480
    // byte buffer at height 480.
    int strides[4] = {width * 3, 0, 0, 0};
    if (sws_scale(scaler.get(), frame->data, frame->linesize, 0, height, planes, strides) > 0) {
      probe.pictureWidth = width;
      probe.pictureHeight = height;
    } else {
      probe.bgr.clear();
    }
  }
  probe.ok = true;
  return probe;
}

}  // namespace qmr
