// A look at a camera stream for the camera manager's test: connect, read
// what the stream is (codec, size, rate) and, when asked, decode its first
// picture. Blocks up to about the time limit; meant for a worker thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/stream_input.h"

namespace qmr {

struct StreamProbe {
  bool ok = false;
  StreamFailure failure = StreamFailure::kNone;
  std::string reason;  // for people; never holds the URL
  StreamInfo info;
  // The first picture, top-down BGR24 rows of width * 3 bytes (empty when
  // not asked for or not decoded).
  std::vector<std::uint8_t> bgr;
  int pictureWidth = 0;
  int pictureHeight = 0;
};

// stop (optional) ends the attempt early (failure kStopped).
StreamProbe ProbeStream(const std::string& url, const StreamOptions& options, bool wantPicture,
                        const std::atomic<bool>* stop = nullptr);

}  // namespace qmr
