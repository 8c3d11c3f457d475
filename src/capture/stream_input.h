// Opening what FFmpeg reads (a network camera's RTSP or HTTP stream, a video
// file) with the per-camera connection choices: how RTSP carries its data,
// how long the camera may stay silent, and the user and password. The URL
// that holds the password goes to FFmpeg only; nothing here logs it. A
// failure comes back as a kind and a short text a person can act on
// (refused, not found, 401 unauthorized, no video, time-out).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace qmr {

// How RTSP carries the pictures. TCP (interleaved in the RTSP connection)
// loses nothing and passes every firewall; UDP loses packets under load,
// which damages pictures; automatic tries TCP first and takes UDP when the
// camera refuses TCP.
enum class RtspTransport { kTcp, kUdp, kAutomatic };

// The settings texts "tcp", "udp", "auto". Anything else (an empty or
// missing value included) is TCP.
const char* RtspTransportText(RtspTransport transport);
RtspTransport ParseRtspTransport(std::string_view text);

struct StreamOptions {
  RtspTransport transport = RtspTransport::kTcp;
  // How long opening may take, and how long the camera may send nothing
  // before the connection counts as lost.
  int timeoutMs = 10000;
  // When user is set, user and password replace whatever the URL names.
  std::string user;
  std::string password;
};

enum class StreamFailure {
  kNone,
  kRefused,       // nothing listens there
  kNotFound,      // no such stream (404) or file
  kUnauthorized,  // 401: user or password wrong or missing (403 as well)
  kNoVideo,       // the stream has no video this program can read
  kTimeout,       // no answer, or nothing sent for the time limit
  kStopped,       // the program stopped the attempt
  kOther,
};

// "connection refused", "401 unauthorized (wrong user or password)", ...
std::string StreamFailureText(StreamFailure failure);

// The URL with user and password percent-encoded in its authority (an
// empty user leaves the URL as it is). For FFmpeg only: never log it.
std::string UrlWithCredentials(const std::string& url, const std::string& user,
                               const std::string& password);

// True for a path or file: URL; false for anything with a scheme.
bool IsLocalPath(const std::string& url);

// The camera's video as the container describes it.
struct StreamInfo {
  std::string codec;  // FFmpeg's short name: "h264", "hevc", "mjpeg", ...
  int codecId = 0;    // FFmpeg's AVCodecID
  int width = 0;
  int height = 0;
  double frameRate = 0.0;  // what the stream announces; 0 when it does not
};

// One opened input: the format context, its best video stream and a time
// limit on every blocking call. Stopping (the flag given, or the program's
// stop flag) interrupts whatever FFmpeg waits for.
class StreamInput {
 public:
  explicit StreamInput(const std::atomic<bool>* stop = nullptr);
  ~StreamInput();
  StreamInput(const StreamInput&) = delete;
  StreamInput& operator=(const StreamInput&) = delete;

  // Connects (or opens the file), reads the stream information and picks
  // the best video stream. Blocks up to about the time limit. False with
  // Failure() and Reason() set.
  bool Open(const std::string& url, const StreamOptions& options);
  // The next packet of any stream (the caller checks stream_index). A
  // negative FFmpeg error at the end, on a failure or when the camera stayed
  // silent for the time limit; Failure() then says which.
  int Read(AVPacket* packet);

  AVFormatContext* Format() const { return format_; }
  int VideoIndex() const { return videoIndex_; }
  AVStream* Video() const;
  StreamInfo Info() const;
  bool Local() const { return local_; }

  StreamFailure Failure() const { return failure_; }
  // The failure's text with FFmpeg's detail where it adds something.
  std::string Reason() const;

  // Drops the packets Open read ahead to learn the stream (up to a few
  // seconds' worth, which the next reads would hand out at once): for a
  // live stream whose packets are timed by their arrival. Nothing for a file.
  void DropReadAhead();
  // Starts a new time limit for the next blocking call.
  void Arm();
  // Marks the input failed for a reason its reader found (pictures that
  // stopped while sound goes on count as a time-out).
  void MarkFailed(StreamFailure failure) { SetFailure(failure, 0); }

 private:
  static int Interrupt(void* opaque);
  bool Stopping() const;
  StreamFailure Classify(int error) const;
  void SetFailure(StreamFailure failure, int error);

  const std::atomic<bool>* stop_;
  AVFormatContext* format_ = nullptr;
  int videoIndex_ = -1;
  bool local_ = false;
  int timeoutMs_ = 10000;
  std::atomic<std::int64_t> deadlineMs_{0};
  StreamFailure failure_ = StreamFailure::kNone;
  std::string detail_;
};

}  // namespace qmr
