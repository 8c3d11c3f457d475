// Small pictures of events for a list: made once from the event's motion
// picture or the first frame of its recording, kept as JPEG files in a
// cache folder (named after the source file, its size and its time, so a
// changed file gets a new one), and made on a worker thread of their own so
// that whoever asks never waits for a disk or a decoder.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "capture/recording_player.h"

namespace qmr {

class ThumbnailCache {
 public:
  // Called on the worker thread with the picture of a request (width 0 when
  // none could be made: a missing or damaged file) and the text why not.
  using Ready = std::function<void(std::int64_t key, const PlayerFrame& picture, const std::string& error)>;

  ThumbnailCache(std::string folder, int width, int height, Ready ready);
  ~ThumbnailCache();
  ThumbnailCache(const ThumbnailCache&) = delete;
  ThumbnailCache& operator=(const ThumbnailCache&) = delete;

  // Asks for the picture of source (a JPEG picture or a recording) under
  // key. The newest requests are served first (the rows in view).
  void Request(std::int64_t key, const std::string& source);
  // Forgets what was asked and not yet made.
  void Clear();
  // The cache file for a source as it is now ("" when the source is gone).
  std::string CacheFile(const std::string& source) const;
  // Pictures made and read from the cache since the start (for tests).
  int Made() const;
  int FromCache() const;

  // Blocking: the picture from the cache or made now. For the worker and
  // for tests.
  bool Picture(const std::string& source, PlayerFrame* picture, std::string* error);

 private:
  void Run();

  std::string folder_;
  int width_, height_;
  Ready ready_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<std::int64_t, std::string>> queue_;
  bool quit_ = false;
  int made_ = 0;
  int fromCache_ = 0;
  std::thread thread_;
};

}  // namespace qmr
