/*
 * Opens FFmpeg inputs under a time limit and sorts their failures into kinds with short texts.
 * Open() resets every field, so it can be called again; it sets protocol options for the URL's
 * kind, adds the credentials to network URLs, and fills in the format context and the best video
 * stream. Every blocking call is preceded by Arm(), which sets deadlineMs_. Interrupt() reads that
 * deadline and the stop flags while FFmpeg waits, so silence or a stop ends the call. Read(),
 * Info() and Video() rely on a successful Open().
 */
#include "capture/stream_input.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "base/process.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

namespace qmr {

namespace {

// Uses the steady clock, so deadlines are not moved by a change of the wall clock.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

bool IsRtsp(const std::string& url) {
  std::string scheme = url.substr(0, url.find("://"));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme == "rtsp" || scheme == "rtsps";
}

// Percent-encodes everything but the characters RFC 3986 leaves unreserved,
// so that ':' '@' '/' and '%' in a password cannot end the user part early.
std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits give the first hex digit and the low four the second, so ':' becomes
      // "%3A".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string ErrorText(int error) {
  // Zeroed so that the text is ended even if av_strerror writes nothing.
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

}  // namespace

const char* RtspTransportText(RtspTransport transport) {
  switch (transport) {
    case RtspTransport::kUdp:
      return "udp";
    case RtspTransport::kAutomatic:
      return "auto";
    case RtspTransport::kTcp:
      // kTcp, and any value outside the enum, fall through to "tcp".
      break;
  }
  return "tcp";
}

RtspTransport ParseRtspTransport(std::string_view text) {
  // Lower-cased first, so "UDP" and "Auto" are understood.
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "udp") return RtspTransport::kUdp;
  if (lower == "auto") return RtspTransport::kAutomatic;
  return RtspTransport::kTcp;
}

std::string StreamFailureText(StreamFailure failure) {
  switch (failure) {
    case StreamFailure::kNone:
      return "";
    case StreamFailure::kRefused:
      return "connection refused";
    case StreamFailure::kNotFound:
      return "not found";
    case StreamFailure::kUnauthorized:
      return "401 unauthorized (wrong user or password)";
    case StreamFailure::kNoVideo:
      return "no video";
    case StreamFailure::kTimeout:
      return "time-out";
    case StreamFailure::kStopped:
      return "stopped";
    case StreamFailure::kOther:
      break;
  }
  return "cannot be read";
}

bool IsLocalPath(const std::string& url) {
  // The "file:" prefix is compared with case, so "FILE:x" counts as a URL with a scheme.
  return url.find("://") == std::string::npos || StartsWith(url, "file:");
}

std::string UrlWithCredentials(const std::string& url, const std::string& user,
                               const std::string& password) {
  if (user.empty()) return url;
  const std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const std::size_t hostStart = scheme + 3;
  std::size_t authorityEnd = url.find_first_of("/?#", hostStart);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  // Whatever user part the URL has (up to the authority's last '@') goes.
  const std::size_t at = url.rfind('@', authorityEnd == 0 ? 0 : authorityEnd - 1);
  const std::size_t host = (at != std::string::npos && at >= hostStart) ? at + 1 : hostStart;
  return url.substr(0, hostStart) + PercentEncode(user) + ":" + PercentEncode(password) + "@" +
         url.substr(host);
}

// With a null stop, only the program's StopFlag can interrupt.
StreamInput::StreamInput(const std::atomic<bool>* stop) : stop_(stop) {}

// format_ is set only after avformat_open_input succeeded, so it is closed only then.
StreamInput::~StreamInput() {
  if (format_ != nullptr) avformat_close_input(&format_);
}

bool StreamInput::Stopping() const {
  return (stop_ != nullptr && stop_->load()) || StopFlag.load() != 0;
}

// FFmpeg calls this during blocking calls; a nonzero return makes the waiting call give up.
int StreamInput::Interrupt(void* opaque) {
  const auto* self = static_cast<const StreamInput*>(opaque);
  return (self->Stopping() || NowMs() > self->deadlineMs_.load()) ? 1 : 0;
}

// Each blocking call gets the full limit anew, so the limit applies to silence, not to a
// connection's whole life.
void StreamInput::Arm() { deadlineMs_.store(NowMs() + timeoutMs_); }

AVStream* StreamInput::Video() const {
  if (format_ == nullptr || videoIndex_ < 0) return nullptr;
  return format_->streams[videoIndex_];
}

StreamInfo StreamInput::Info() const {
  StreamInfo info;
  AVStream* stream = Video();
  if (stream == nullptr) return info;
  const AVCodecParameters* par = stream->codecpar;
  info.codecId = par->codec_id;
  info.codec = avcodec_get_name(par->codec_id);
  info.width = par->width;
  info.height = par->height;
  const AVRational rate = av_guess_frame_rate(format_, stream, nullptr);
  const double fps = rate.den > 0 ? av_q2d(rate) : 0.0;
  // A rate the container made up from its time base (90000 for RTP) is no
  // rate at all.
  info.frameRate = (fps >= 0.5 && fps <= 240.0) ? fps : 0.0;
  return info;
}

StreamFailure StreamInput::Classify(int error) const {
  // Stopping is checked first. An interrupt ends FFmpeg's call the same way for a stop and for a
  // deadline, and a stop must not read as a time-out.
  if (Stopping()) return StreamFailure::kStopped;
  if (error == AVERROR_EXIT || error == AVERROR(ETIMEDOUT)) return StreamFailure::kTimeout;
  // Once the deadline has passed, any error counts as a time-out, whatever code FFmpeg chose.
  if (NowMs() > deadlineMs_.load()) return StreamFailure::kTimeout;
  if (error == AVERROR(ECONNREFUSED)) return StreamFailure::kRefused;
  if (error == AVERROR_HTTP_UNAUTHORIZED || error == AVERROR_HTTP_FORBIDDEN)
    return StreamFailure::kUnauthorized;
  if (error == AVERROR_HTTP_NOT_FOUND || error == AVERROR(ENOENT))
    return StreamFailure::kNotFound;
  if (error == AVERROR_STREAM_NOT_FOUND || error == AVERROR_DECODER_NOT_FOUND)
    return StreamFailure::kNoVideo;
  return StreamFailure::kOther;
}

void StreamInput::SetFailure(StreamFailure failure, int error) {
  failure_ = failure;
  // Only negative FFmpeg codes carry a text; 0 clears the detail.
  detail_ = error < 0 ? ErrorText(error) : std::string();
}

std::string StreamInput::Reason() const {
  std::string text = StreamFailureText(failure_);
  if (failure_ == StreamFailure::kTimeout) {
    char limit[64];
    // Rounded up to whole seconds: 2500 ms reads "3 s".
    std::snprintf(limit, sizeof limit, " (nothing received for %d s)", (timeoutMs_ + 999) / 1000);
    text += limit;
  } else if (failure_ == StreamFailure::kOther && !detail_.empty()) {
    text += ": " + detail_;
  }
  return text;
}

bool StreamInput::Open(const std::string& url, const StreamOptions& options) {
  static std::once_flag quiet;
  // FFmpeg's warnings (deprecated pixel formats, damaged packets) would
  // flood the terminal; errors are still printed.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
  if (format_ != nullptr) avformat_close_input(&format_);
  videoIndex_ = -1;
  failure_ = StreamFailure::kNone;
  detail_.clear();
  // At least 100 ms; a setting of 0 gives 100.
  timeoutMs_ = std::max(options.timeoutMs, 100);
  local_ = IsLocalPath(url);

  AVFormatContext* ctx = avformat_alloc_context();
  if (ctx == nullptr) {
    SetFailure(StreamFailure::kOther, AVERROR(ENOMEM));
    return false;
  }
  // Set before avformat_open_input, so connecting already obeys the deadline and the stop flags.
  ctx->interrupt_callback.callback = &StreamInput::Interrupt;
  ctx->interrupt_callback.opaque = this;
  AVDictionary* dict = nullptr;
  // FFmpeg takes these time-outs in microseconds: 10000 ms becomes "10000000".
  const std::string microseconds = std::to_string(std::int64_t{timeoutMs_} * 1000);
  if (!local_ && IsRtsp(url)) {
    switch (options.transport) {
      case RtspTransport::kTcp:
        av_dict_set(&dict, "rtsp_transport", "tcp", 0);
        break;
      case RtspTransport::kUdp:
        av_dict_set(&dict, "rtsp_transport", "udp", 0);
        break;
      case RtspTransport::kAutomatic:
        // Automatic leaves the choice of transport to FFmpeg, with TCP preferred.
        av_dict_set(&dict, "rtsp_flags", "prefer_tcp", 0);
        break;
    }
    // RTSP ignores rw_timeout; its socket time-out has its own name, which
    // older FFmpeg spelled differently.
#if LIBAVFORMAT_VERSION_MAJOR >= 59
    av_dict_set(&dict, "timeout", microseconds.c_str(), 0);
#else
    av_dict_set(&dict, "stimeout", microseconds.c_str(), 0);
#endif
  } else if (!local_) {
    // Other network protocols use rw_timeout; local files get no time-out option.
    av_dict_set(&dict, "rw_timeout", microseconds.c_str(), 0);
  }
  // Credentials go only into network URLs; for a local file a "file:" prefix is stripped and the
  // path is opened as it is.
  const std::string target = local_ ? (StartsWith(url, "file:") ? url.substr(5) : url)
                                     : UrlWithCredentials(url, options.user, options.password);
  Arm();
  int rc = avformat_open_input(&ctx, target.c_str(), nullptr, &dict);
  // The dictionary is freed whether or not the open succeeded.
  av_dict_free(&dict);
  if (rc < 0) {  // ctx is freed by FFmpeg on failure
    SetFailure(Classify(rc), rc);
    return false;
  }
  // Kept from here on, so a failure in the steps below leaves it to the next Open() or the
  // destructor to close.
  format_ = ctx;
  Arm();
  rc = avformat_find_stream_info(ctx, nullptr);
  if (rc < 0) {
    SetFailure(Classify(rc), rc);
    return false;
  }
  // A negative error from av_find_best_stream is made -1, so that Video() and Info() give nothing.
  videoIndex_ = av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (videoIndex_ < 0) {
    videoIndex_ = -1;
    SetFailure(StreamFailure::kNoVideo, 0);
    return false;
  }
  const AVCodecParameters* par = ctx->streams[videoIndex_]->codecpar;
  // A stream without a size cannot become pictures, so it counts as no video.
  if (par->width <= 0 || par->height <= 0) {
    SetFailure(StreamFailure::kNoVideo, 0);
    detail_ = "the video has no size";
    return false;
  }
  return true;
}

void StreamInput::DropReadAhead() {
  // Flushing drops the packets Open() buffered from a live stream; a file keeps them.
  if (format_ != nullptr && !local_) avformat_flush(format_);
}

int StreamInput::Read(AVPacket* packet) {
  if (format_ == nullptr) return AVERROR(EINVAL);
  Arm();
  const int rc = av_read_frame(format_, packet);
  // The end of the input is marked kOther without Classify, so it is never taken for a time-out
  // when the deadline has also passed. The code is returned unchanged, so callers can test for
  // AVERROR_EOF.
  if (rc < 0) SetFailure(rc == AVERROR_EOF ? StreamFailure::kOther : Classify(rc), rc);
  return rc;
}

}  // namespace qmr
