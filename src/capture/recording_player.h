// Reading a recording back for playback: FFmpeg opens the file (an AVI of
// this program, a round-the-clock segment, any file FFmpeg reads, a JPEG
// picture), decodes its video into top-down RGB pictures of a chosen largest
// size, seeks to a time and steps frame by frame. Each picture carries the
// recording's own time stamp: the text the program stored beside the frame
// in the AVI's text stream when there is one.
//
// A damaged or truncated file plays up to where it breaks: the frames read
// so far stay good, the next read ends with Error() saying why.
//
// PlaybackSession plays a list of files that follow one another (the
// recordings of a camera's day) on its own thread, at 1x to 16x, with pause,
// frame step and seeking on the wall clock; the frames go to a callback.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qmr {

struct PlayerFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // top-down red, green, blue; width*3 bytes a row
  std::int64_t posMs = 0;         // from the start of the file
  std::string stamp;              // the stored time stamp text, "" when none
  bool keyFrame = false;
};

class RecordingPlayer {
 public:
  RecordingPlayer();
  ~RecordingPlayer();
  RecordingPlayer(const RecordingPlayer&) = delete;
  RecordingPlayer& operator=(const RecordingPlayer&) = delete;

  // Pictures are made at most this size (the picture's shape kept); 0, 0:
  // the recording's own size. Takes effect with the next picture.
  void SetMaxSize(int width, int height);
  // False with Error() when the file is missing or holds no video FFmpeg can
  // decode.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const;
  const std::string& Path() const { return path_; }
  // Length of the recording; -1 when the file does not say (a truncated AVI
  // without its headers patched may not).
  std::int64_t DurationMs() const { return durationMs_; }
  double FrameRate() const { return frameRate_; }
  int Width() const;
  int Height() const;

  // The next frame in file order. False at the end (AtEnd() true) or when
  // the file breaks (Error() says how).
  bool Next(PlayerFrame* frame);
  // The last frame whose time is at or before posMs (the first frame for a
  // time before it): decoded from the key frame before it.
  bool SeekTo(std::int64_t posMs, PlayerFrame* frame);
  bool AtEnd() const { return atEnd_; }
  const std::string& Error() const { return error_; }

 private:
  struct Av;
  bool ReadPacket(void* packet);
  bool Decode(PlayerFrame* frame);
  void Convert(void* frame, PlayerFrame* out);
  std::string StampNear(std::int64_t ms);
  void LookAheadForStamp(std::int64_t ms);
  int ReadFromFile(void* packet);

  std::unique_ptr<Av> av_;
  std::string path_;
  std::string error_;
  std::int64_t durationMs_ = -1;
  double frameRate_ = 0;
  bool atEnd_ = false;
  int maxWidth_ = 0, maxHeight_ = 0;
  // The stamp texts read so far, by their time in the file.
  std::map<std::int64_t, std::string> stamps_;
};

// The first picture of a file (a recording or a JPEG picture) at most
// maxWidth × maxHeight; false with *error when there is none.
bool DecodeFirstPicture(const std::string& path, int maxWidth, int maxHeight, PlayerFrame* frame,
                        std::string* error);

// One file of a playback list: it covers [startMs, endMs) of the wall clock
// (endMs -1 when unknown: the file's own length decides).
struct PlaybackItem {
  std::string path;
  std::int64_t startMs = 0;
  std::int64_t endMs = -1;
};

class PlaybackSession {
 public:
  // Called on the playback thread with each picture to show, its wall-clock
  // time and its file; and with a text when a file cannot be played (the
  // session goes on with the next one).
  using FrameSink = std::function<void(const PlayerFrame& frame, std::int64_t wallMs)>;
  using ProblemSink = std::function<void(const std::string& text)>;

  PlaybackSession(FrameSink frames, ProblemSink problems);
  ~PlaybackSession();
  PlaybackSession(const PlaybackSession&) = delete;
  PlaybackSession& operator=(const PlaybackSession&) = delete;

  void SetMaxSize(int width, int height);
  // The files, in the order of their start. Pauses.
  void SetItems(std::vector<PlaybackItem> items);
  // Shows the picture at wallMs (the next file's first picture when no file
  // covers it). Keeps playing when playing.
  void SeekTo(std::int64_t wallMs);
  void Play();
  void Pause();
  // One frame on; pauses.
  void Step();
  // 1 to 16.
  void SetSpeed(int speed);
  bool Playing() const { return playing_.load(); }
  int Speed() const { return speed_.load(); }
  // Wall-clock time of the last picture shown (-1: none yet).
  std::int64_t PositionMs() const { return position_.load(); }

 private:
  enum class Command { kSeek, kStep };
  void Run();
  bool OpenItem(std::size_t index);
  bool ShowNext();
  void Show(const PlayerFrame& frame);

  FrameSink frames_;
  ProblemSink problems_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<Command, std::int64_t>> commands_;
  std::vector<PlaybackItem> items_;
  bool itemsChanged_ = false;
  bool quit_ = false;
  int maxWidth_ = 0, maxHeight_ = 0;
  std::atomic<bool> playing_{false};
  std::atomic<int> speed_{1};
  std::atomic<std::int64_t> position_{-1};

  // Playback thread only.
  std::vector<PlaybackItem> playing_items_;
  std::size_t current_ = 0;
  RecordingPlayer player_;
  std::thread thread_;
};

}  // namespace qmr
