/*
 * Copies a camera's H.264 or HEVC packets into an AVI through AviWriter without decoding them.
 * Start checks the format and builds a Converter when the setup data is an avcC/hvcC record. It
 * then writes a BitmapInfoHeader, followed by the parameter sets with start codes, as the stream's
 * format. WritePacket waits for a key frame, converts the packet if needed, and writes it at the
 * tick of its arrival since the first written packet, with gaps capped at one minute. One mutex
 * guards all state.
 */
#include "recording/packet_recorder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "recording/bitmap_info.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
}

namespace qmr {

namespace {

// A gap longer than this (a camera silent for a minute) is shortened: the
// camera is being reconnected by then and the empty ticks would only grow
// the file.
constexpr int kMaxGapSeconds = 60;

// Deleters for unique_ptr: FFmpeg's free functions take the pointer's address.
struct BsfFreer {
  void operator()(AVBSFContext* c) const { av_bsf_free(&c); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

}  // namespace

// Length prefixes to start codes, by FFmpeg's own bitstream filter; it also
// puts the parameter sets before each key frame, as RTSP cameras send them.
struct PacketRecorder::Converter {
  std::unique_ptr<AVBSFContext, BsfFreer> bsf;
  std::unique_ptr<AVPacket, PacketFreer> in{av_packet_alloc()};
  std::unique_ptr<AVPacket, PacketFreer> out{av_packet_alloc()};
  std::vector<std::uint8_t> extradata;  // the parameter sets with start codes

  // Hands the avcC/hvcC record to the filter as its input parameters, in a zeroed buffer with
  // FFmpeg's input padding; from then on that buffer belongs to the context's parameters. After
  // av_bsf_init, the output parameters hold the parameter sets with start codes, which Start puts
  // into the file's stream format. On false, Start drops the whole Converter.
  bool Open(const CodedVideoFormat& format) {
    const char* name = format.codec == VideoCodec::kH264 ? "h264_mp4toannexb" : "hevc_mp4toannexb";
    const AVBitStreamFilter* filter = av_bsf_get_by_name(name);
    AVBSFContext* ctx = nullptr;
    if (filter == nullptr || !in || !out || av_bsf_alloc(filter, &ctx) < 0) return false;
    bsf.reset(ctx);
    AVCodecParameters* par = ctx->par_in;
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = format.codec == VideoCodec::kH264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
    par->width = format.width;
    par->height = format.height;
    par->extradata = static_cast<std::uint8_t*>(
        av_mallocz(format.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (par->extradata == nullptr) return false;
    std::memcpy(par->extradata, format.extradata.data(), format.extradata.size());
    par->extradata_size = static_cast<int>(format.extradata.size());
    if (av_bsf_init(ctx) < 0) return false;
    const AVCodecParameters* result = ctx->par_out;
    extradata.assign(result->extradata, result->extradata + result->extradata_size);
    return true;
  }

  // The converted packet (valid until the next call) or null.
  const AVPacket* Convert(const CodedPacket& packet) {
    // out is released first, so the packet returned stays valid only until the next call. On
    // success av_bsf_send_packet takes in's data and leaves it blank; on failure in is released
    // here. When the filter gives nothing back, the result is null and the packet is skipped.
    av_packet_unref(out.get());
    if (av_new_packet(in.get(), static_cast<int>(packet.size)) < 0) return nullptr;
    std::memcpy(in->data, packet.data, packet.size);
    if (packet.key) in->flags |= AV_PKT_FLAG_KEY;
    if (av_bsf_send_packet(bsf.get(), in.get()) < 0) {
      av_packet_unref(in.get());
      return nullptr;
    }
    return av_bsf_receive_packet(bsf.get(), out.get()) == 0 ? out.get() : nullptr;
  }
};

PacketRecorder::PacketRecorder() = default;

PacketRecorder::~PacketRecorder() { Stop(); }

// The 16384 bound also keeps width*height*3 in Start within 32 bits (16384*16384*3 = 805306368).
bool PacketRecorder::CanStore(const CodedVideoFormat& format) {
  return (format.codec == VideoCodec::kH264 || format.codec == VideoCodec::kHevc) &&
         format.width > 0 && format.height > 0 && format.width <= 16384 &&
         format.height <= 16384;
}

// Twice the rounded announced rate, with 25 assumed outside 0.5..240, capped at 240. Examples: 0
// gives 50, 29.97 gives 60, 200 gives 240, 0.5 gives 2.
std::uint32_t PacketRecorder::TickRate(double announced) {
  const double fps = (announced >= 0.5 && announced <= 240.0) ? announced : 25.0;
  const long perSecond = std::max(1L, std::lround(fps));
  return static_cast<std::uint32_t>(std::min(perSecond * 2, 240L));
}

bool PacketRecorder::Fail(Failure failure, const std::string& path, const std::string& detail) {
  failure_ = failure;
  switch (failure) {
    case Failure::kNone:
      message_.clear();
      break;
    case Failure::kNoFileName:
      message_ = "The recording has no file name";
      break;
    case Failure::kCodec:
      message_ = "The camera's video (" + format_.codecName + ") cannot be recorded by copying";
      break;
    case Failure::kFile:
      message_ = "AVI file " + path + " can not be created";
      break;
    case Failure::kStreams:
    case Failure::kWrite:
      message_ = "The recording " + path + " could not be written";
      break;
  }
  if (!detail.empty()) message_ += " (" + detail + ")";
  return failure == Failure::kNone;
}

bool PacketRecorder::Start(const std::string& path, const CodedVideoFormat& format) {
  std::lock_guard<std::mutex> lock(mutex_);
  StopLocked();
  path_.clear();
  format_ = format;
  Fail(Failure::kNone, path);
  if (path.empty()) return Fail(Failure::kNoFileName, path);
  if (!CanStore(format)) return Fail(Failure::kCodec, path);
  converter_.reset();
  // Setup data that already has start codes is used as it came; a length-prefixed record is
  // replaced by the converter's output.
  std::vector<std::uint8_t> setup = format.extradata;
  if (IsLengthPrefixedSetup(format.extradata)) {
    converter_ = std::make_unique<Converter>();
    if (!converter_->Open(format)) {
      converter_.reset();
      return Fail(Failure::kCodec, path, "its parameter sets cannot be read");
    }
    setup = converter_->extradata;
  }

  BitmapInfoHeader header;
  // The header's size field counts the setup bytes that follow it in the block.
  header.size = static_cast<std::uint32_t>(sizeof header + setup.size());
  header.width = format.width;
  header.height = format.height;
  header.bitCount = 24;
  header.compression = MakeFourCC(format.codec == VideoCodec::kH264 ? "H264" : "HEVC");
  header.sizeImage = static_cast<std::uint32_t>(format.width) *
                     static_cast<std::uint32_t>(format.height) * 3;
  std::vector<std::uint8_t> block(sizeof header + setup.size());
  std::memcpy(block.data(), &header, sizeof header);
  if (!setup.empty()) std::memcpy(block.data() + sizeof header, setup.data(), setup.size());

  if (!writer_.Open(path)) return Fail(Failure::kFile, path, std::strerror(errno));
  tickRate_ = TickRate(format.frameRate);
  if (!writer_.CreateStreams(block, header.compression, tickRate_, -1)) {
    const int error = writer_.WriteError();
    writer_.Close();
    ::unlink(path.c_str());
    return Fail(Failure::kStreams, path, error != 0 ? std::strerror(error) : "");
  }
  path_ = path;
  // With started_ false, the next key frame sets firstArrivalMs_ and starts the clock.
  started_ = false;
  frames_ = 0;
  skipped_ = 0;
  recording_ = true;
  return true;
}

bool PacketRecorder::WritePacket(const CodedPacket& packet, const std::string& stampText) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!recording_.load() || packet.data == nullptr || packet.size == 0 ||
      packet.size > 0x7FFFFFF0u)
    return false;
  // Until a key frame has been written, other packets are counted in skipped_ and dropped.
  if (!started_ && !packet.key) {
    ++skipped_;
    return false;
  }
  const std::uint8_t* data = packet.data;
  std::size_t size = packet.size;
  if (converter_) {
    const AVPacket* converted = converter_->Convert(packet);
    if (converted == nullptr) return false;  // a damaged packet: skipped
    data = converted->data;
    size = static_cast<std::size_t>(converted->size);
  }
  // Set again on each call until a write succeeds, so if the first key frame fails, the next one
  // starts the clock.
  if (!started_) firstArrivalMs_ = packet.arrivalMs;
  const std::uint32_t next = writer_.VideoCount();
  const std::int64_t elapsed = std::max<std::int64_t>(packet.arrivalMs - firstArrivalMs_, 0);
  // Example: tickRate 50 and 1230 ms elapsed give 61.5, rounded to tick 62.
  const auto tick = static_cast<std::int64_t>(
      std::llround(static_cast<double>(elapsed) * tickRate_ / 1000.0));
  const std::int64_t maxGap = std::int64_t{kMaxGapSeconds} * tickRate_;
  // A packet whose tick is already taken goes to the next free position instead.
  std::int64_t position = std::max<std::int64_t>(tick, next);
  // Example: tickRate 50 gives maxGap 3000. With next 100 and tick 3500 the excess is 400 ticks,
  // so firstArrivalMs_ moves 8000 ms later and the packet goes to 3100.
  if (position - next > maxGap) {
    // The clock of the recording moves with the shortened gap.
    firstArrivalMs_ += (position - next - maxGap) * 1000 / tickRate_;
    position = next + maxGap;
  }
  const auto at = static_cast<std::uint32_t>(position);
  if (writer_.WriteVideoAt(at, data, static_cast<std::int32_t>(size), packet.key) &&
      writer_.WriteTextAt(at, stampText)) {
    // started_ and frames_ change only after both writes succeed.
    started_ = true;
    ++frames_;
    return true;
  }
  // Only a failure that leaves a write error ends the recording; its text is taken before
  // StopLocked closes the writer.
  if (writer_.WriteError() != 0) {
    Fail(Failure::kWrite, path_, std::strerror(writer_.WriteError()));
    StopLocked();
  }
  return false;
}

void PacketRecorder::StopLocked() {
  if (!recording_.load()) return;
  recording_ = false;
  writer_.Close();
  converter_.reset();
}

bool PacketRecorder::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  StopLocked();
  return true;
}

void PacketRecorder::Discard() {
  std::lock_guard<std::mutex> lock(mutex_);
  StopLocked();
  // path_ outlives Stop, so Discard after Stop still removes the file.
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

std::string PacketRecorder::Path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

std::uint32_t PacketRecorder::FramesWritten() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

std::uint32_t PacketRecorder::Skipped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return skipped_;
}

CodedVideoFormat PacketRecorder::Format() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return format_;
}

PacketRecorder::Failure PacketRecorder::Failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failure_;
}

std::string PacketRecorder::Message() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return message_;
}

}  // namespace qmr
