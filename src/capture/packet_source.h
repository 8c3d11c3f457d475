// A camera stream that is only read, never decoded: its video packets go to
// a PacketSink as they arrive (a camera's main stream, copied into
// recordings while a smaller sub-stream is decoded for the picture). The
// reading thread reconnects a lost stream after growing pauses.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/process.h"
#include "capture/packet_sink.h"
#include "capture/stream_input.h"

namespace qmr {

class PacketSource {
 public:
  // Pauses before the attempts after a loss: the first, the second, ... and
  // the last one from then on.
  static constexpr int kRetryPausesMs[] = {1000, 2000, 5000, 10000, 30000};

  // url: the stream (never logged: it may hold a password); name: the
  // camera's name for log lines.
  PacketSource(std::string url, std::string name, StreamOptions options = {});
  ~PacketSource();
  PacketSource(const PacketSource&) = delete;
  PacketSource& operator=(const PacketSource&) = delete;

  // Starts the reading thread; false when it cannot be started. Nothing
  // blocks the caller.
  bool Start(PacketSink& sink);
  // Ends the reading thread (interrupting any wait in FFmpeg) and returns
  // once it has ended. Safe when not running.
  void Stop();
  bool Running() const { return thread_.load() != 0; }

  // Why the stream last failed or was lost ("" while it plays).
  std::string LastError() const;
  StreamFailure LastFailure() const;
  // Video packets and their bytes handed on since Start, and the number of
  // connections made.
  std::uint64_t Packets() const { return packets_.load(); }
  std::uint64_t Bytes() const { return bytes_.load(); }
  int Connections() const { return connections_.load(); }

 private:
  static void ThreadMain(void* argument);
  void Run();
  // One connection, read until it fails or the source stops. True when at
  // least one video packet came.
  bool Read(StreamInput& input);
  bool Pause(int ms) const;
  bool Stopping() const { return stop_.load() || StopFlag.load() != 0; }
  void SetError(StreamFailure failure, const std::string& reason);

  const std::string url_;
  const std::string name_;
  const StreamOptions options_;
  PacketSink* sink_ = nullptr;

  mutable std::mutex mutex_;
  std::string lastError_;
  StreamFailure lastFailure_ = StreamFailure::kNone;

  std::atomic<std::uint64_t> packets_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<int> connections_{0};
  std::atomic<bool> stop_{false};
  ThreadHandle thread_{0};
};

}  // namespace qmr
