/*
 * Reads a camera stream on its own thread without decoding it and hands the video packets to a
 * PacketSink. Each pass of Run opens a fresh StreamInput, reports the format, and lets Read
 * forward packets until the connection fails. The failure then goes to SetError, to OnStreamLost
 * and, once per outage, to the log, and a pause taken from kRetryPausesMs follows. PacketJoiner
 * folds packets without a picture slice into the next packet that has one.
 */
#include "capture/packet_source.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "base/log_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qmr {

namespace {

using Clock = std::chrono::steady_clock;

// Steady-clock time, used for arrival times and for the picture timeout.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}  // namespace

// Codecs other than H.264 and HEVC map to kOther, which PacketJoiner passes through untouched.
CodedVideoFormat CodedFormatOf(const StreamInput& input) {
  CodedVideoFormat format;
  const AVStream* stream = input.Video();
  if (stream == nullptr) return format;
  const AVCodecParameters* par = stream->codecpar;
  format.codec = par->codec_id == AV_CODEC_ID_H264   ? VideoCodec::kH264
                 : par->codec_id == AV_CODEC_ID_HEVC ? VideoCodec::kHevc
                                                     : VideoCodec::kOther;
  format.codecName = avcodec_get_name(par->codec_id);
  format.width = par->width;
  format.height = par->height;
  format.frameRate = input.Info().frameRate;
  if (par->extradata != nullptr && par->extradata_size > 0) {
    format.extradata.assign(par->extradata, par->extradata + par->extradata_size);
  }
  return format;
}

// Reads the NAL header byte after each 00 00 01 start code. H.264 keeps the type in the low five
// bits (0x65 gives 5, a slice); HEVC keeps it in bits 1 to 6 (0x26 gives 19, below 32).
bool PacketJoiner::HasPicture(const std::uint8_t* data, std::size_t size) const {
  bool startCode = false;
  for (std::size_t i = 0; i + 3 < size; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    startCode = true;
    const std::uint8_t header = data[i + 3];
    const int type = codec_ == VideoCodec::kHevc ? (header >> 1) & 0x3F : header & 0x1F;
    // Coded slices: H.264 types 1 to 5, H.265 types 0 to 31.
    if (codec_ == VideoCodec::kHevc ? type < 32 : (type >= 1 && type <= 5)) return true;
    i += 2;
  }
  // No start code at all (length prefixes, another codec): not looked into.
  return !startCode;
}

// False while a packet is only held. in and out may be one object, as in Read, so in is read
// before out is overwritten.
bool PacketJoiner::Push(const CodedPacket& in, CodedPacket& out) {
  if (codec_ == VideoCodec::kOther) {
    out = in;
    return true;
  }
  // A key flag among the held packets is kept for the packet they join.
  if (!HasPicture(in.data, in.size)) {
    held_.insert(held_.end(), in.data, in.data + in.size);
    heldKey_ = heldKey_ || in.key;
    return false;
  }
  if (held_.empty()) {
    out = in;
    return true;
  }
  held_.insert(held_.end(), in.data, in.data + in.size);
  out = in;
  out.key = in.key || heldKey_;
  // held_ keeps the joined bytes until the next call.
  joined_.swap(held_);
  held_.clear();
  heldKey_ = false;
  // These bytes stay valid until a later Push joins again and swaps the buffers.
  out.data = joined_.data();
  out.size = joined_.size();
  return true;
}

PacketSource::PacketSource(std::string url, std::string name, StreamOptions options)
    : url_(std::move(url)), name_(std::move(name)), options_(std::move(options)) {}

PacketSource::~PacketSource() { Stop(); }

// A running thread is left as it is, its sink included.
bool PacketSource::Start(PacketSink& sink) {
  if (thread_.load() != 0) return true;
  sink_ = &sink;
  stop_.store(false);
  packets_.store(0);
  bytes_.store(0);
  connections_.store(0);
  return StartThread(ThreadMain, this, thread_);
}

// Repeats waits of 5000 ms until the thread has ended.
void PacketSource::Stop() {
  if (thread_.load() == 0) return;
  stop_.store(true);
  while (!WaitForThreadEnd(thread_, 5000, "camera stream reader")) {
  }
}

std::string PacketSource::LastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

StreamFailure PacketSource::LastFailure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastFailure_;
}

void PacketSource::SetError(StreamFailure failure, const std::string& reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  lastFailure_ = failure;
  lastError_ = reason;
}

// Sleeps in steps of at most 50 ms so a stop is seen quickly; false when stopping.
bool PacketSource::Pause(int ms) const {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    if (Stopping()) return false;
    std::this_thread::sleep_for(
        std::min<Clock::duration>(end - Clock::now(), std::chrono::milliseconds(50)));
  }
  return !Stopping();
}

void PacketSource::ThreadMain(void* argument) { static_cast<PacketSource*>(argument)->Run(); }

// attempt is reset only by a connection that delivered a packet: failures in a row wait 1000,
// 2000, 5000 and 10000 ms, then 30000 ms each.
void PacketSource::Run() {
  std::size_t attempt = 0;  // failed attempts since the last packet
  bool lost = false;        // the log already says the stream is gone
  bool everRead = false;
  while (!Stopping()) {
    StreamInput input(&stop_);
    StreamFailure failure;
    std::string reason;
    if (input.Open(url_, options_)) {
      ++connections_;
      SetError(StreamFailure::kNone, "");
      // The URL stays out of the log: it may hold a password.
      if (lost) LogFile::Writef("Camera %s: main stream is back", name_.c_str());
      lost = false;
      sink_->OnStreamFormat(CodedFormatOf(input));
      // Packets are timed by their arrival: the ones read ahead while the
      // stream was being opened would all seem to arrive at once.
      input.DropReadAhead();
      if (Read(input)) {
        everRead = true;
        attempt = 0;
      }
      failure = input.Failure();
      reason = input.Reason();
      // An end without a recorded failure still counts as a loss.
      if (failure == StreamFailure::kNone) {
        failure = StreamFailure::kOther;
        reason = "the stream ended";
      }
    } else {
      failure = input.Failure();
      reason = input.Reason();
    }
    // A requested stop is not reported as a loss.
    if (Stopping()) break;
    SetError(failure, reason);
    sink_->OnStreamLost(failure, reason);
    if (!lost) {
      LogFile::Writef("Camera %s: main stream %s (%s), trying again", name_.c_str(),
                      everRead ? "lost" : "cannot be opened", reason.c_str());
      lost = true;
    }
    const std::size_t last = std::size(kRetryPausesMs) - 1;
    if (!Pause(kRetryPausesMs[std::min(attempt, last)])) break;
    ++attempt;
  }
}

// The picture timeout runs from the connection's start and is checked only when a non-video packet
// arrives.
bool PacketSource::Read(StreamInput& input) {
  std::unique_ptr<AVPacket, PacketFreer> packet(av_packet_alloc());
  if (!packet) return false;
  const int video = input.VideoIndex();
  PacketJoiner joiner(CodedFormatOf(input).codec);
  bool any = false;
  std::int64_t lastVideoMs = NowMs();
  while (!Stopping()) {
    if (input.Read(packet.get()) < 0) break;
    const std::int64_t now = NowMs();
    if (packet->stream_index == video) {
      lastVideoMs = now;
      CodedPacket coded;
      coded.data = packet->data;
      coded.size = static_cast<std::size_t>(packet->size);
      coded.key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
      coded.arrivalMs = now;
      // Released here because continue skips the unref at the loop's end.
      if (!joiner.Push(coded, coded)) {
        av_packet_unref(packet.get());
        continue;
      }
      sink_->OnPacket(coded);
      ++packets_;
      bytes_ += coded.size;
      any = true;
    } else if (now - lastVideoMs > options_.timeoutMs) {
      // Sound or data still comes, but the pictures stopped: as good as
      // silent.
      av_packet_unref(packet.get());
      // So Run reports kTimeout, not an ended stream.
      input.MarkFailed(StreamFailure::kTimeout);
      break;
    }
    av_packet_unref(packet.get());
  }
  return any;
}

}  // namespace qmr
