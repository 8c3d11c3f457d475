/*
 * Keeps copies of coded packets in a deque, and bytes_ adds up each entry's data and stamp as Add
 * and DropFront change it. Add refuses packets that cannot start or continue the run, appends the
 * new one, and trims the front to the newest key frame that is old enough. It then gives up whole
 * key-frame intervals while the total is over byteLimit_. WriteTo replays the entries into a
 * PacketRecorder and empties the buffer; Configure and SetFormat empty it only when the setting
 * changes.
 */
#include "recording/packet_pre_event_buffer.h"

#include <algorithm>

#include "recording/packet_recorder.h"

namespace qmr {

PacketPreEventBuffer::PacketPreEventBuffer(std::size_t byteLimit) : byteLimit_(byteLimit) {}

void PacketPreEventBuffer::Configure(int seconds) {
  seconds = std::clamp(seconds, 0, kMaxSeconds);
  if (seconds == seconds_) return;
  seconds_ = seconds;
  Clear();
}

void PacketPreEventBuffer::SetFormat(const CodedVideoFormat& format) {
  if (format == format_) return;
  format_ = format;
  Clear();
}

void PacketPreEventBuffer::DropFront(std::size_t count) {
  for (std::size_t i = 0; i < count && !entries_.empty(); ++i) {
    bytes_ -= Cost(entries_.front());
    entries_.pop_front();
  }
}

bool PacketPreEventBuffer::Add(const CodedPacket& packet, const std::string& stampText) {
  if (packet.data == nullptr || packet.size == 0) return false;
  if (entries_.empty() && !packet.key) return false;  // a recording cannot begin here
  if (!entries_.empty() && packet.arrivalMs < entries_.back().arrivalMs) return false;
  Entry entry;
  entry.data.assign(packet.data, packet.data + packet.size);
  entry.key = packet.key;
  entry.arrivalMs = packet.arrivalMs;
  entry.stamp = stampText;
  bytes_ += Cost(entry);
  entries_.push_back(std::move(entry));

  // From the newest key frame that is old enough on.
  const std::int64_t oldestWanted = packet.arrivalMs - std::int64_t{seconds_} * 1000;
  std::size_t start = 0;
  // Example: seconds 2 and a new packet at 10000 ms give oldestWanted 8000. With key frames at
  // 5000 (index 0) and 7500 (index 3), start ends at 3 and the buffer begins at the 7500 key
  // frame.
  for (std::size_t i = 0; i < entries_.size() && entries_[i].arrivalMs <= oldestWanted; ++i) {
    if (entries_[i].key) start = i;
  }
  DropFront(start);

  // Over the bound: whole key-frame intervals from the oldest on.
  while (bytes_ > byteLimit_ && !entries_.empty()) {
    // next becomes the index of the second key frame; with none, it is the size and everything
    // goes.
    std::size_t next = 1;
    while (next < entries_.size() && !entries_[next].key) ++next;
    overflowed_ += next;
    DropFront(next);
  }
  // Only the oldest packets go, so the new one stays unless all went.
  return !entries_.empty();
}

int PacketPreEventBuffer::WriteTo(PacketRecorder& recorder) {
  int written = 0;
  for (const Entry& entry : entries_) {
    CodedPacket packet;
    packet.data = entry.data.data();
    packet.size = entry.data.size();
    packet.key = entry.key;
    packet.arrivalMs = entry.arrivalMs;
    if (recorder.WritePacket(packet, entry.stamp)) ++written;
  }
  // Emptied even when some of the writes failed.
  Clear();
  return written;
}

void PacketPreEventBuffer::Clear() {
  entries_.clear();
  bytes_ = 0;
}

std::int64_t PacketPreEventBuffer::SpanMs() const {
  return entries_.empty() ? 0 : entries_.back().arrivalMs - entries_.front().arrivalMs;
}

}  // namespace qmr
