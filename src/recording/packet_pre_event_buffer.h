// The seconds before a motion event, kept as the camera's own packets for a
// recording by copy. A recording must begin with a key frame, so the buffer
// always begins with one: it keeps everything from the newest key frame
// that is at least the wanted seconds old (so a recording starts at most
// those seconds plus one key-frame interval before the event; with 0
// seconds, from the last key frame). Its bytes are bounded: past the bound
// whole key-frame intervals are given up from the oldest on, and when even
// one is too large the buffer starts over at the next key frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "recording/coded_video.h"

namespace qmr {

class PacketRecorder;

class PacketPreEventBuffer {
 public:
  static constexpr int kMaxSeconds = 10;
  // A 1080p camera sends about 0.5 MB a second, a 4K one a few MB.
  static constexpr std::size_t kDefaultByteLimit = std::size_t{32} << 20;

  explicit PacketPreEventBuffer(std::size_t byteLimit = kDefaultByteLimit);
  PacketPreEventBuffer(const PacketPreEventBuffer&) = delete;
  PacketPreEventBuffer& operator=(const PacketPreEventBuffer&) = delete;

  // Seconds to keep before an event (clamped to 0..10). A change empties
  // the buffer.
  void Configure(int seconds);
  // The format of the packets that follow (after every connection). Another
  // format than the kept packets' empties the buffer.
  void SetFormat(const CodedVideoFormat& format);
  const CodedVideoFormat& Format() const { return format_; }

  // Keeps a copy of one packet with its stamp text, then gives up what is
  // no longer needed or over the bound. A packet that arrived before the
  // newest one kept, or a non-key packet with nothing kept before it, is
  // not kept (false).
  bool Add(const CodedPacket& packet, const std::string& stampText);

  // Stores the kept packets, oldest first, into a recording just started
  // with Format(), then empties the buffer. Returns the packets written.
  int WriteTo(PacketRecorder& recorder);

  void Clear();
  std::size_t Packets() const { return entries_.size(); }
  // Bytes held: the packets and their stamps.
  std::size_t Bytes() const { return bytes_; }
  std::size_t ByteLimit() const { return byteLimit_; }
  // Packets given up over the byte bound since construction.
  std::uint64_t Overflowed() const { return overflowed_; }
  // Arrival of the newest kept packet minus that of the oldest.
  std::int64_t SpanMs() const;

 private:
  struct Entry {
    std::vector<std::uint8_t> data;
    bool key = false;
    std::int64_t arrivalMs = 0;
    std::string stamp;
  };
  static std::size_t Cost(const Entry& entry) { return entry.data.size() + entry.stamp.size(); }
  void DropFront(std::size_t count);

  std::size_t byteLimit_;
  int seconds_ = 0;
  CodedVideoFormat format_;
  std::deque<Entry> entries_;
  std::size_t bytes_ = 0;
  std::uint64_t overflowed_ = 0;
};

}  // namespace qmr
