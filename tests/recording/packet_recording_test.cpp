// Recordings by copy without a network: packets with length prefixes (from
// a Matroska file) are stored with start codes and decode; pictures are
// placed by their arrival, not by the rate the camera announces; the
// recording begins with a key frame; and the packet pre-event buffer keeps
// its seconds from a key frame on within its byte bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "recording/packet_pre_event_buffer.h"
#include "recording/packet_recorder.h"
#include "recording_test_util.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace qmr {
namespace {

struct DemuxedClip {
  CodedVideoFormat format;
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<bool> keys;
};

DemuxedClip Demux(const std::string& file) {
  DemuxedClip clip;
  AVFormatContext* ctx = nullptr;
  if (avformat_open_input(&ctx, file.c_str(), nullptr, nullptr) < 0) return clip;
  avformat_find_stream_info(ctx, nullptr);
  const AVCodecParameters* par = ctx->streams[0]->codecpar;
  clip.format.codec = par->codec_id == AV_CODEC_ID_H264 ? VideoCodec::kH264 : VideoCodec::kHevc;
  clip.format.codecName = "h264";
  clip.format.width = par->width;
  clip.format.height = par->height;
  clip.format.frameRate = 10;
  clip.format.extradata.assign(par->extradata, par->extradata + par->extradata_size);
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(ctx, packet) >= 0) {
    clip.packets.emplace_back(packet->data, packet->data + packet->size);
    clip.keys.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&ctx);
  return clip;
}

std::vector<double> PacketTimes(const std::string& file, std::string* flags) {
  const std::string out = test::RunCommand(
      "ffprobe -v error -select_streams v:0 -show_entries packet=dts_time,flags -of csv=p=0 '" +
      file + "'");
  std::vector<double> times;
  std::size_t start = 0;
  while (start < out.size()) {
    std::size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    double t = 0;
    char flag[8] = {};
    if (std::sscanf(out.c_str() + start, "%lf,%7s", &t, flag) == 2) {
      times.push_back(t);
      *flags += flag[0];
    }
    start = end + 1;
  }
  return times;
}

TEST(PacketRecording, LengthPrefixedPacketsAreStoredWithStartCodesAndPlacedByArrival) {
  test::TempDir folder;
  for (const std::string codec : {"libx264", "libx265"}) {
    SCOPED_TRACE(codec);
    const std::string clip = folder.File("clip.mkv");
    test::RunCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=10 -t 3 -c:v " +
                     codec + " -preset ultrafast -g 10 -bf 0 " +
                     (codec == "libx265" ? "-x265-params log-level=error " : "") + "'" + clip +
                     "'");
    const DemuxedClip demuxed = Demux(clip);
    ASSERT_EQ(demuxed.packets.size(), 30u);
    ASSERT_TRUE(IsLengthPrefixedSetup(demuxed.format.extradata));
    ASSERT_TRUE(demuxed.keys[10]);

    // The camera says 10 a second but sends one picture every 150 ms, and
    // the recording is asked for in the middle of a key-frame interval.
    const std::string file = folder.File("copy.avi");
    PacketRecorder recorder;
    ASSERT_TRUE(recorder.Start(file, demuxed.format)) << recorder.Message();
    std::vector<std::int64_t> arrivals;
    for (std::size_t i = 3; i < demuxed.packets.size(); ++i) {
      CodedPacket packet;
      packet.data = demuxed.packets[i].data();
      packet.size = demuxed.packets[i].size();
      packet.key = demuxed.keys[i];
      packet.arrivalMs = 5000 + static_cast<std::int64_t>(i) * 150;
      if (recorder.WritePacket(packet, "stamp " + std::to_string(i))) {
        arrivals.push_back(packet.arrivalMs);
      }
    }
    EXPECT_EQ(recorder.Skipped(), 7u);
    EXPECT_EQ(recorder.FramesWritten(), 20u);
    ASSERT_TRUE(recorder.Stop());

    int status = 0;
    EXPECT_EQ(test::DecodeErrors(file, &status), "");
    EXPECT_EQ(status, 0);
    const auto streams = test::Probe(file);
    ASSERT_EQ(streams.size(), 2u);
    EXPECT_EQ(streams[0].frames, 20);
    std::string flags;
    const std::vector<double> times = PacketTimes(file, &flags);
    ASSERT_EQ(times.size(), arrivals.size()) << test::RunCommand("ffprobe -v error -select_streams v:0 -show_entries packet=dts_time,flags -of csv=p=0 " + file + " 2>&1 | head -5");
    EXPECT_EQ(flags.substr(0, 1), "K");
    EXPECT_EQ(flags.substr(10, 1), "K");
    // Each picture at its arrival, to the nearest tick (1/20 s here).
    for (std::size_t i = 0; i < times.size(); ++i) {
      EXPECT_NEAR(times[i], static_cast<double>(arrivals[i] - arrivals[0]) / 1000.0, 0.026) << i;
    }
    // One stamp per picture, at its time.
    std::vector<std::string> stamps;
    for (const std::string& s : test::ReadTextSamples(file)) {
      if (!s.empty()) stamps.push_back(s);
    }
    ASSERT_EQ(stamps.size(), 20u);
    EXPECT_EQ(stamps[0], std::string("stamp 10") + '\0');
  }
}

TEST(PacketRecording, RefusesWhatItCannotStoreAndLeavesNoFile) {
  test::TempDir folder;
  PacketRecorder recorder;
  CodedVideoFormat jpeg;
  jpeg.codec = VideoCodec::kOther;
  jpeg.codecName = "mjpeg";
  jpeg.width = 640;
  jpeg.height = 480;
  EXPECT_FALSE(recorder.Start(folder.File("a.avi"), jpeg));
  EXPECT_EQ(recorder.Failed(), PacketRecorder::Failure::kCodec);
  EXPECT_NE(recorder.Message().find("mjpeg"), std::string::npos);
  CodedVideoFormat h264 = jpeg;
  h264.codec = VideoCodec::kH264;
  EXPECT_FALSE(recorder.Start("", h264));
  EXPECT_FALSE(recorder.Start(folder.File("no/such/folder.avi"), h264));
  EXPECT_EQ(recorder.Failed(), PacketRecorder::Failure::kFile);
  EXPECT_FALSE(recorder.IsRecording());
  EXPECT_FALSE(test::RunCommand("ls '" + folder.Path() + "'").find("a.avi") != std::string::npos);
}

// Synthetic packets: a key frame every 15, 15 a second.
CodedPacket Packet(std::vector<std::uint8_t>& bytes, int index, std::size_t keySize = 5000,
                   std::size_t otherSize = 1000) {
  const bool key = index % 15 == 0;
  bytes.assign(key ? keySize : otherSize, static_cast<std::uint8_t>(index));
  CodedPacket packet;
  packet.data = bytes.data();
  packet.size = bytes.size();
  packet.key = key;
  packet.arrivalMs = 100000 + index * 1000 / 15;
  return packet;
}

TEST(PacketPreEventBuffer, KeepsItsSecondsFromAKeyFrameWithinItsBound) {
  std::vector<std::uint8_t> bytes;
  PacketPreEventBuffer buffer(1 << 20);
  buffer.Configure(2);
  // Nothing to start a recording with before the first key frame.
  EXPECT_FALSE(buffer.Add(Packet(bytes, 14), "x"));
  EXPECT_EQ(buffer.Packets(), 0u);
  for (int i = 15; i < 15 + 90; ++i) EXPECT_TRUE(buffer.Add(Packet(bytes, i), "x"));
  // From the newest key frame at least 2 s old: 2 s plus part of a second.
  EXPECT_GE(buffer.SpanMs(), 2000);
  EXPECT_LT(buffer.SpanMs(), 3000);
  EXPECT_EQ(buffer.Packets() % 15, 0u);  // whole intervals: it starts at a key frame
  EXPECT_EQ(buffer.Bytes(), buffer.Packets() / 15 * (5000 + 14 * 1000) + buffer.Packets());

  // No seconds wanted: still from the last key frame, for a recording to
  // start with.
  buffer.Configure(0);
  EXPECT_EQ(buffer.Packets(), 0u);
  for (int i = 15; i < 15 + 20; ++i) buffer.Add(Packet(bytes, i), "x");
  EXPECT_EQ(buffer.Packets(), 5u);

  // Over the bound whole intervals go; an interval larger than the bound
  // empties the buffer, which waits for the next key frame.
  PacketPreEventBuffer small(50000);
  small.Configure(10);
  for (int i = 0; i < 150; ++i) small.Add(Packet(bytes, i), "x");
  EXPECT_LE(small.Bytes(), 50000u);
  EXPECT_EQ(small.Packets(), 30u);
  EXPECT_EQ(small.Overflowed(), 120u);
  EXPECT_FALSE(small.Add(Packet(bytes, 150, 60000), "x"));  // too large alone
  EXPECT_EQ(small.Packets(), 0u);
  EXPECT_FALSE(small.Add(Packet(bytes, 151), "x"));
  EXPECT_TRUE(small.Add(Packet(bytes, 165), "x"));

  // Another stream format (reconnected at another size) starts over.
  CodedVideoFormat format;
  format.codec = VideoCodec::kH264;
  format.width = 1920;
  format.height = 1080;
  small.SetFormat(format);
  EXPECT_EQ(small.Packets(), 0u);
  small.Add(Packet(bytes, 180), "x");
  small.SetFormat(format);
  EXPECT_EQ(small.Packets(), 1u);
  format.width = 1280;
  small.SetFormat(format);
  EXPECT_EQ(small.Packets(), 0u);
}

TEST(PacketPreEventBuffer, ItsPacketsBeginTheRecording) {
  test::TempDir folder;
  std::vector<std::uint8_t> bytes;
  PacketPreEventBuffer buffer;
  buffer.Configure(1);
  CodedVideoFormat format;
  format.codec = VideoCodec::kH264;
  format.codecName = "h264";
  format.width = 640;
  format.height = 360;
  format.frameRate = 15;
  buffer.SetFormat(format);
  for (int i = 5; i < 50; ++i) buffer.Add(Packet(bytes, i), "stamp");
  const std::size_t kept = buffer.Packets();
  ASSERT_GT(kept, 15u);
  PacketRecorder recorder;
  ASSERT_TRUE(recorder.Start(folder.File("event.avi"), buffer.Format()));
  EXPECT_EQ(buffer.WriteTo(recorder), static_cast<int>(kept));
  EXPECT_EQ(buffer.Packets(), 0u);
  EXPECT_EQ(recorder.Skipped(), 0u);
  // The live packets follow at their own times.
  EXPECT_TRUE(recorder.WritePacket(Packet(bytes, 50), "stamp"));
  EXPECT_EQ(recorder.FramesWritten(), kept + 1);
  recorder.Stop();
  // The stamps (text positions, 60 a second) show where the pictures went:
  // the first at the start, the live one at its arrival after the first.
  std::vector<double> times;
  const std::vector<std::string> samples = test::ReadTextSamples(folder.File("event.avi"));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (!samples[i].empty()) times.push_back(static_cast<double>(i) / 60.0);
  }
  ASSERT_EQ(times.size(), kept + 1);
  EXPECT_EQ(times.front(), 0.0);
  EXPECT_NEAR(times.back(), static_cast<double>(kept) / 15.0, 0.04);
}

}  // namespace
}  // namespace qmr
