// A recording by copy: the camera's own H.264 or H.265 packets stored as
// they came into an AVI file, beside the time-stamp text stream, with no
// decoding or compressing. The file is what the writer makes for every
// recording (crash-safe, growing past 1 GiB) and plays in common players:
// handler and compression "H264" or "HEVC", the parameter sets after the
// format header, and the pictures with start codes (a stream whose packets
// carry length prefixes, as from MP4 or Matroska, is converted; packets
// that come with start codes, as from RTSP, are stored byte for byte).
//
// Pictures are placed by their arrival: the video stream counts time in
// ticks of half a frame interval (of the rate the camera announces) and
// each picture goes to the tick of its arrival, with empty chunks (the
// picture stays) in between. A camera that runs slower or faster than it
// announces (up to twice as fast) thus keeps its real times and the file
// its real length. Thread-safe like MovieRecorder.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "recording/avi_writer.h"
#include "recording/coded_video.h"

namespace qmr {

class PacketRecorder {
 public:
  enum class Failure {
    kNone,
    kNoFileName,
    kCodec,    // the stream's codec cannot be stored by copy
    kFile,     // the file cannot be created
    kStreams,  // the headers cannot be written
    kWrite,    // a picture could not be written: the recording was ended
  };

  PacketRecorder();
  virtual ~PacketRecorder();
  PacketRecorder(const PacketRecorder&) = delete;
  PacketRecorder& operator=(const PacketRecorder&) = delete;

  // True for what can be stored by copy: H.264 or H.265 with a size.
  static bool CanStore(const CodedVideoFormat& format);
  // Ticks per second of the video stream for a camera that announces
  // `announced` frames per second (0: unknown, taken as 25).
  static std::uint32_t TickRate(double announced);

  // Creates the file and its streams for packets of `format`. On failure
  // nothing stays open, no file is left behind, and Failed()/Message() say
  // why. Stops a running recording first.
  bool Start(const std::string& path, const CodedVideoFormat& format);
  // Stores one packet with its stamp text at the time of its arrival. The
  // recording begins with a key frame: packets before the first one are
  // skipped (false, counted in Skipped()). A failed write ends the
  // recording with everything before it kept playable (Failed() kWrite).
  bool WritePacket(const CodedPacket& packet, const std::string& stampText);
  // Finishes the file. True also when nothing ran.
  bool Stop();
  // Stops and deletes the file.
  void Discard();

  bool IsRecording() const { return recording_.load(); }
  std::string Path() const;
  // Pictures stored (empty ticks not counted) and packets skipped while
  // waiting for the first key frame.
  std::uint32_t FramesWritten() const;
  std::uint32_t Skipped() const;
  // The format the running (or last) recording was started with.
  CodedVideoFormat Format() const;

  Failure Failed() const;
  std::string Message() const;

 private:
  struct Converter;
  bool Fail(Failure failure, const std::string& path, const std::string& detail = "");
  void StopLocked();

  mutable std::mutex mutex_;
  std::atomic<bool> recording_{false};
  AviWriter writer_;
  std::unique_ptr<Converter> converter_;  // only for length-prefixed packets
  CodedVideoFormat format_;
  std::string path_;
  std::uint32_t tickRate_ = 0;
  bool started_ = false;  // the first key frame is stored
  std::int64_t firstArrivalMs_ = 0;
  std::uint32_t frames_ = 0;
  std::uint32_t skipped_ = 0;
  Failure failure_ = Failure::kNone;
  std::string message_;
};

}  // namespace qmr
