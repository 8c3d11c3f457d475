// Network cameras against a real RTSP server on loopback (H.264 and H.265,
// main and sub-stream): the transport asked for is the one used, the
// sub-stream decodes at its own size, the main stream's packets land in a
// recording byte for byte, and every fault comes back as its own reason
// within the time limit, with no password or URL in the log.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../recording/recording_test_util.h"
#include "../support/rtsp_peer.h"
#include "../support/temp_folder.h"
#include "base/log_file.h"
#include "base/process.h"
#include "capture/packet_source.h"
#include "capture/stream_probe.h"
#include "capture/stream_source.h"
#include "recording/packet_recorder.h"

extern "C" {
#include <libavutil/md5.h>
}

namespace qmr {
namespace {

using Clock = std::chrono::steady_clock;
using testing::RtspPeer;

std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

std::string Md5(const std::uint8_t* data, std::size_t size) {
  std::uint8_t sum[16];
  av_md5_sum(sum, data, size);
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : sum) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

// Collects what a packet reader hands on; optionally copies the packets
// into a recording started at the first format.
class CollectingSink : public PacketSink {
 public:
  explicit CollectingSink(std::string recordTo = "") : recordTo_(std::move(recordTo)) {}

  void OnStreamFormat(const CodedVideoFormat& format) override {
    std::lock_guard<std::mutex> lock(mutex_);
    formats_.push_back(format);
    if (!recordTo_.empty() && !recorder_.IsRecording() && formats_.size() == 1) {
      recorder_.Start(recordTo_, format);
    }
    changed_.notify_all();
  }
  void OnPacket(const CodedPacket& packet) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++packets_;
    lastPacketMs_ = NowMs();
    if (packetsAtFormat_.size() < formats_.size()) packetsAtFormat_.resize(formats_.size(), 0);
    ++packetsAtFormat_.back();
    if (recorder_.IsRecording() && recorder_.WritePacket(packet, "stamp")) {
      if (written_.empty()) firstKey_ = packet.key;
      written_.push_back(Md5(packet.data, packet.size));
      if (written_.size() == 1) firstArrival_ = packet.arrivalMs;
      lastArrival_ = packet.arrivalMs;
    }
    changed_.notify_all();
  }
  void OnStreamLost(StreamFailure failure, const std::string& reason) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lost_.push_back({failure, reason, NowMs()});
    changed_.notify_all();
  }

  template <typename Pred>
  bool WaitFor(Pred pred, int seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(seconds), [&] { return pred(*this); });
  }

  struct Lost {
    StreamFailure failure;
    std::string reason;
    std::int64_t atMs;
  };
  // Read under the lock (inside WaitFor) or after the reader stopped.
  std::vector<CodedVideoFormat> formats_;
  std::vector<int> packetsAtFormat_;
  int packets_ = 0;
  std::int64_t lastPacketMs_ = 0;
  std::vector<Lost> lost_;
  std::vector<std::string> written_;
  bool firstKey_ = false;
  std::int64_t firstArrival_ = 0, lastArrival_ = 0;
  PacketRecorder recorder_;

 private:
  const std::string recordTo_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

// Keeps count of the pictures a stream source decodes and their size.
class PictureSink : public SampleSink {
 public:
  void OnSample(const std::uint8_t*, int width, int height, int) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++pictures_;
    width_ = width;
    height_ = height;
    arrived_.notify_all();
  }
  void OnSourceEnded(const std::string&) override {}
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::seconds(15), [&] { return pictures_ >= count; });
  }
  int width_ = 0, height_ = 0;

 private:
  int pictures_ = 0;
  std::mutex mutex_;
  std::condition_variable arrived_;
};

int FreePortNobodyListensOn() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

StreamOptions Transport(RtspTransport transport, int timeoutMs = 5000) {
  StreamOptions options;
  options.transport = transport;
  options.timeoutMs = timeoutMs;
  return options;
}

class NetworkCamera : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { peer_ = std::make_unique<RtspPeer>(); }
  static void TearDownTestSuite() { peer_.reset(); }
  void SetUp() override { ASSERT_TRUE(peer_->Ready()) << "the RTSP server did not start"; }
  static std::unique_ptr<RtspPeer> peer_;
};
std::unique_ptr<RtspPeer> NetworkCamera::peer_;

TEST(StreamInputText, CredentialsAreEncodedIntoTheUrlAndTransportTextsRoundTrip) {
  EXPECT_EQ(UrlWithCredentials("rtsp://cam:554/live/ch1", "admin", "p@ss:w/rd%"),
            "rtsp://admin:p%40ss%3Aw%2Frd%25@cam:554/live/ch1");
  // What the URL names is replaced, also with an '@' in its own password.
  EXPECT_EQ(UrlWithCredentials("rtsp://old:se@cret@cam/x?y=1", "u", "p"), "rtsp://u:p@cam/x?y=1");
  EXPECT_EQ(UrlWithCredentials("rtsp://cam", "u", ""), "rtsp://u:@cam");
  EXPECT_EQ(UrlWithCredentials("rtsp://keep:this@cam/x", "", "ignored"),
            "rtsp://keep:this@cam/x");
  EXPECT_EQ(UrlWithCredentials("/videos/file.mkv", "u", "p"), "/videos/file.mkv");

  for (RtspTransport t : {RtspTransport::kTcp, RtspTransport::kUdp, RtspTransport::kAutomatic}) {
    EXPECT_EQ(ParseRtspTransport(RtspTransportText(t)), t);
  }
  EXPECT_EQ(ParseRtspTransport("UDP"), RtspTransport::kUdp);
  EXPECT_EQ(ParseRtspTransport(""), RtspTransport::kTcp);
  EXPECT_EQ(ParseRtspTransport("carrier pigeon"), RtspTransport::kTcp);
}

TEST_F(NetworkCamera, StreamsAreDescribedAndSubStreamsDecodeAtTheirOwnSize) {
  for (const std::string codec : {"h264", "h265"}) {
    SCOPED_TRACE(codec);
    const StreamProbe sub = ProbeStream(peer_->Url(codec + "/sub"), StreamOptions{}, true);
    ASSERT_TRUE(sub.ok) << sub.reason;
    EXPECT_EQ(sub.info.codec, codec == "h264" ? "h264" : "hevc");
    EXPECT_EQ(sub.info.width, 640);
    EXPECT_EQ(sub.info.height, 360);
    EXPECT_NEAR(sub.info.frameRate, 15.0, 0.5);
    ASSERT_EQ(sub.pictureWidth, 640);
    ASSERT_EQ(sub.pictureHeight, 360);
    ASSERT_EQ(sub.bgr.size(), 640u * 360 * 3);
    // The scene's top-left bar is light grey (a swapped or garbage picture
    // is not).
    const std::uint8_t* px = sub.bgr.data() + (20 * 640 + 20) * 3;
    EXPECT_GT(px[0], 150);
    EXPECT_LT(std::abs(int{px[0]} - int{px[1]}) + std::abs(int{px[1]} - int{px[2]}), 30);

    const StreamProbe main = ProbeStream(peer_->Url(codec + "/main"), StreamOptions{}, false);
    ASSERT_TRUE(main.ok) << main.reason;
    EXPECT_EQ(main.info.width, 1920);
    EXPECT_EQ(main.info.height, 1080);
    EXPECT_TRUE(main.bgr.empty());
  }

  // The camera's decoding source over TCP: pictures at the sub-stream's own
  // size, and the same packets handed on for a recording by copy.
  StreamSource source(peer_->Url("h265/sub"), "Sub", StreamOptions{});
  PictureSink pictures;
  CollectingSink packets;
  source.SetPacketSink(&packets);
  ASSERT_TRUE(source.Open());
  ASSERT_TRUE(source.Start(pictures));
  EXPECT_TRUE(pictures.WaitFor(10));
  EXPECT_TRUE(packets.WaitFor([](CollectingSink& s) { return s.packets_ >= 10; }, 10));
  source.Stop();
  EXPECT_EQ(pictures.width_, 640);
  EXPECT_EQ(pictures.height_, 360);
  ASSERT_EQ(packets.formats_.size(), 1u);
  EXPECT_EQ(packets.formats_[0].codec, VideoCodec::kHevc);
  EXPECT_EQ(packets.formats_[0].width, 640);
  EXPECT_TRUE(source.LastError().empty()) << source.LastError();

  // Asked to reconnect (its picture stopped changing): the connection ends
  // with that reason and the stream comes back by itself. A file is no
  // live camera and is never reconnected.
  StreamSource again(peer_->Url("h264/sub"), "Sub", StreamOptions{});
  PictureSink more;
  CollectingSink seen;
  again.SetPacketSink(&seen);
  ASSERT_TRUE(again.Open());
  ASSERT_TRUE(again.Start(more));
  EXPECT_TRUE(more.WaitFor(5));
  EXPECT_TRUE(again.RequestReconnect("the picture has not changed for 30 s"));
  EXPECT_TRUE(seen.WaitFor(
      [](CollectingSink& s) {
        return s.formats_.size() >= 2 && s.packetsAtFormat_.size() >= 2 &&
               s.packetsAtFormat_[1] >= 5;
      },
      15));
  again.Stop();
  ASSERT_EQ(seen.lost_.size(), 1u);
  EXPECT_EQ(seen.lost_[0].failure, StreamFailure::kTimeout);
  EXPECT_EQ(seen.lost_[0].reason, "the picture has not changed for 30 s");
  EXPECT_FALSE(StreamSource("/tmp/clip.mkv", "File").RequestReconnect("frozen"));
}

TEST_F(NetworkCamera, TheTransportAskedForIsTheOneUsed) {
  RtspPeer::Options tcpOnly;
  tcpOnly.protocols = "tcp";
  RtspPeer::Options udpOnly;
  udpOnly.protocols = "udp";
  const RtspPeer tcpPeer(tcpOnly), udpPeer(udpOnly);
  ASSERT_TRUE(tcpPeer.Ready());
  ASSERT_TRUE(udpPeer.Ready());
  struct Case {
    const RtspPeer* peer;
    RtspTransport transport;
    bool works;
  };
  const Case cases[] = {
      {&tcpPeer, RtspTransport::kTcp, true},       {&tcpPeer, RtspTransport::kUdp, false},
      {&tcpPeer, RtspTransport::kAutomatic, true}, {&udpPeer, RtspTransport::kTcp, false},
      {&udpPeer, RtspTransport::kUdp, true},       {&udpPeer, RtspTransport::kAutomatic, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.peer == &tcpPeer ? "TCP-only camera, " : "UDP-only camera, ") +
                 RtspTransportText(c.transport));
    const StreamProbe probe = ProbeStream(c.peer->Url("h264/sub"), Transport(c.transport), true);
    EXPECT_EQ(probe.ok, c.works) << probe.reason;
    if (c.works) {
      EXPECT_EQ(probe.pictureWidth, 640);
    }
  }
}

TEST_F(NetworkCamera, MainStreamPacketsAreRecordedByteForByte) {
  test::TempDir folder;
  for (const std::string codec : {"h264", "h265"}) {
    SCOPED_TRACE(codec);
    const std::string file = folder.File(codec + ".avi");
    CollectingSink sink(file);
    PacketSource source(peer_->Url(codec + "/main"), "Main", StreamOptions{});
    ASSERT_TRUE(source.Start(sink));
    // Three seconds: three key frames.
    EXPECT_TRUE(sink.WaitFor([](CollectingSink& s) { return s.written_.size() >= 45; }, 20));
    source.Stop();
    ASSERT_TRUE(sink.recorder_.IsRecording()) << sink.recorder_.Message();
    sink.recorder_.Stop();
    EXPECT_TRUE(sink.firstKey_);
    EXPECT_EQ(source.Packets(), static_cast<std::uint64_t>(sink.packets_));

    const std::string listing =
        test::RunCommand("ffprobe -v error -select_streams v:0 -show_packets -show_data_hash MD5 "
                         "-show_entries packet=data_hash -of csv=p=0 '" + file + "'");
    std::string expected;
    for (const std::string& md5 : sink.written_) expected += "MD5:" + md5 + "\n";
    EXPECT_EQ(listing, expected);

    int status = 0;
    EXPECT_EQ(test::DecodeErrors(file, &status), "");
    EXPECT_EQ(status, 0);
    const auto streams = test::Probe(file);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].codec, codec == "h264" ? "h264" : "hevc");
    EXPECT_EQ(streams[0].frames, static_cast<long>(sink.written_.size()));
    const std::string size = test::RunCommand(
        "ffprobe -v error -select_streams v:0 -show_entries stream=width,height,duration "
        "-of csv=p=0 '" + file + "'");
    double duration = 0;
    int width = 0, height = 0;
    ASSERT_EQ(std::sscanf(size.c_str(), "%d,%d,%lf", &width, &height, &duration), 3) << size;
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
    // As long as the pictures took to arrive, plus the last one's interval.
    const double span = static_cast<double>(sink.lastArrival_ - sink.firstArrival_) / 1000.0;
    EXPECT_NEAR(duration, span + 1.0 / 15, 0.1);
    EXPECT_EQ(test::ReadTextSamples(file).size() >= sink.written_.size(), true);
  }
}

TEST_F(NetworkCamera, FailuresAreNamed) {
  auto probe = [](const std::string& url, const StreamOptions& options = StreamOptions{}) {
    return ProbeStream(url, options, false);
  };
  const StreamProbe refused =
      probe("rtsp://127.0.0.1:" + std::to_string(FreePortNobodyListensOn()) + "/h264/main");
  EXPECT_EQ(refused.failure, StreamFailure::kRefused) << refused.reason;
  EXPECT_EQ(refused.reason, "connection refused");

  const StreamProbe missing = probe(peer_->Url("h264/nothing"));
  EXPECT_EQ(missing.failure, StreamFailure::kNotFound) << missing.reason;

  test::TempDir folder;
  const std::string sound = folder.File("sound.wav");
  test::RunCommand("ffmpeg -v error -f lavfi -i sine -t 0.2 '" + sound + "'");
  const StreamProbe noVideo = probe(sound);
  EXPECT_EQ(noVideo.failure, StreamFailure::kNoVideo) << noVideo.reason;

  // A password with the characters that end a URL's user part.
  const std::string password = "s3cr@t:/%x";
  for (const std::string auth : {"basic", "digest"}) {
    SCOPED_TRACE(auth);
    RtspPeer::Options options;
    options.auth = auth;
    options.user = "viewer";
    options.password = password;
    const RtspPeer guarded(options);
    ASSERT_TRUE(guarded.Ready());
    StreamOptions wrong;
    wrong.user = "viewer";
    wrong.password = "guess";
    const StreamProbe denied = probe(guarded.Url("h264/sub"), wrong);
    EXPECT_EQ(denied.failure, StreamFailure::kUnauthorized) << denied.reason;
    EXPECT_EQ(denied.reason, "401 unauthorized (wrong user or password)");
    const StreamProbe anonymous = probe(guarded.Url("h264/sub"));
    EXPECT_EQ(anonymous.failure, StreamFailure::kUnauthorized) << anonymous.reason;
    StreamOptions right = wrong;
    right.password = password;
    const StreamProbe allowed = ProbeStream(guarded.Url("h264/sub"), right, true);
    EXPECT_TRUE(allowed.ok) << allowed.reason;
    EXPECT_EQ(allowed.pictureWidth, 640);
  }
}

TEST_F(NetworkCamera, ASilentCameraIsNoticedWithinTheLimitAndReadAgainWhenBack) {
  test::TempDir folder;
  SetApplicationFolder(folder.Path());
  LogFile::ResetPath();
  RtspPeer::Options options;
  options.auth = "basic";
  options.user = "viewer";
  options.password = "hidden-word";
  RtspPeer camera(options);
  ASSERT_TRUE(camera.Ready());
  StreamOptions stream;
  stream.user = "viewer";
  stream.password = "hidden-word";
  stream.timeoutMs = 2000;
  CollectingSink sink;
  PacketSource source(camera.Url("h264/main"), "Yard", stream);
  ASSERT_TRUE(source.Start(sink));
  ASSERT_TRUE(sink.WaitFor([](CollectingSink& s) { return s.packets_ >= 10; }, 15));

  camera.Pause();
  const std::int64_t paused = NowMs();
  ASSERT_TRUE(sink.WaitFor([](CollectingSink& s) { return !s.lost_.empty(); }, 10));
  const std::int64_t lastPacket = sink.lastPacketMs_;
  camera.Resume();
  ASSERT_TRUE(sink.WaitFor(
      [](CollectingSink& s) { return s.formats_.size() >= 2 && s.packetsAtFormat_.size() >= 2 &&
                                     s.packetsAtFormat_[1] >= 5; },
      20));
  source.Stop();
  EXPECT_EQ(sink.lost_[0].failure, StreamFailure::kTimeout) << sink.lost_[0].reason;
  EXPECT_EQ(sink.lost_[0].reason, "time-out (nothing received for 2 s)");
  // Noticed when nothing came for the limit, and not much later; the
  // packets already on their way when the camera stopped are read first.
  const std::int64_t silence = sink.lost_[0].atMs - lastPacket;
  EXPECT_GE(silence, 1900);
  EXPECT_LE(silence, 2000 + 1000);
  EXPECT_LE(sink.lost_[0].atMs - paused, 10000);
  EXPECT_EQ(sink.formats_[0], sink.formats_[1]);
  EXPECT_GE(source.Connections(), 2);

  const std::string log = testing::ReadWhole(folder.File("log.txt"));
  EXPECT_NE(log.find("Camera Yard: main stream lost (time-out"), std::string::npos) << log;
  EXPECT_NE(log.find("Camera Yard: main stream is back"), std::string::npos) << log;
  EXPECT_EQ(log.find("rtsp://"), std::string::npos) << log;
  EXPECT_EQ(log.find("hidden-word"), std::string::npos) << log;
}

}  // namespace
}  // namespace qmr
