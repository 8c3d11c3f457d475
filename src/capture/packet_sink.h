// Where a camera's compressed packets go when they are copied rather than
// decoded: the recording by copy and its pre-event buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/stream_input.h"
#include "recording/coded_video.h"

namespace qmr {

class PacketSink {
 public:
  virtual ~PacketSink() = default;
  // After every (re)connection, before its first packet: what the packets
  // that follow are. A different format from the last one (another size
  // after the camera was reconfigured) means a recording must start anew.
  virtual void OnStreamFormat(const CodedVideoFormat& format) = 0;
  // One video packet, on the reading thread; the data is only valid during
  // the call.
  virtual void OnPacket(const CodedPacket& packet) = 0;
  // The connection failed or was lost (the packets stop until the next
  // OnStreamFormat); reason is a text for people, without the URL.
  virtual void OnStreamLost(StreamFailure /*failure*/, const std::string& /*reason*/) {}
};

// The description of the input's video stream for packet consumers.
CodedVideoFormat CodedFormatOf(const StreamInput& input);

// Joins a packet that holds no picture (only parameter sets or other
// setup, as a restarted parser hands out before the first key frame) to
// the picture that follows, so that every packet stored is a whole
// picture with start codes. Packets with length prefixes pass unchanged.
class PacketJoiner {
 public:
  explicit PacketJoiner(VideoCodec codec) : codec_(codec) {}
  // False while the packet is held; else out is the packet to hand on
  // (valid until the next call), with what was held before it.
  bool Push(const CodedPacket& in, CodedPacket& out);

 private:
  bool HasPicture(const std::uint8_t* data, std::size_t size) const;
  VideoCodec codec_;
  std::vector<std::uint8_t> held_;
  std::vector<std::uint8_t> joined_;
  bool heldKey_ = false;
};

}  // namespace qmr
