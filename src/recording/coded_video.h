// A camera's compressed video as it arrives: the stream's description and
// its packets (one coded picture each). Recordings copy these packets into
// their files instead of compressing decoded pictures again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qmr {

enum class VideoCodec { kOther, kH264, kHevc };

struct CodedVideoFormat {
  VideoCodec codec = VideoCodec::kOther;
  std::string codecName;  // "h264", "hevc", ... (for messages)
  int width = 0;
  int height = 0;
  // What the stream announces (0: nothing). Cameras often run slower or
  // faster than they announce, so recordings place pictures by arrival.
  double frameRate = 0.0;
  // The codec's setup data as the demuxer gives it: parameter sets with
  // start codes (RTSP), or an avcC / hvcC record (MP4, Matroska), whose
  // packets then carry length prefixes instead of start codes.
  std::vector<std::uint8_t> extradata;

  bool operator==(const CodedVideoFormat&) const = default;
};

struct CodedPacket {
  const std::uint8_t* data = nullptr;  // valid only during the call it is passed to
  std::size_t size = 0;
  bool key = false;
  // Steady-clock milliseconds when the packet arrived.
  std::int64_t arrivalMs = 0;
};

// The codec's setup data comes as an avcC or hvcC record (packets with
// length prefixes) rather than as parameter sets with start codes.
inline bool IsLengthPrefixedSetup(const std::vector<std::uint8_t>& extradata) {
  return !extradata.empty() && extradata[0] == 1;
}

}  // namespace qmr
