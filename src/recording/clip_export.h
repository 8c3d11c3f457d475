// Cutting a clip out of a recording without decoding it: the packets of the
// video stream (and of sound, when there is any) are copied into a new file.
// A copied stream can only begin at a key frame, so the clip begins at the
// last key frame at or before the asked start; the result says the range
// that was really written.
#pragma once

#include <cstdint>
#include <string>

namespace qmr {

struct ClipResult {
  bool ok = false;
  std::string message;       // why it failed, or what was written
  std::int64_t fromMs = 0;   // the range written, in the source's time
  std::int64_t toMs = 0;
  std::int64_t frames = 0;   // video packets written
};

// Copies [fromMs, toMs) of source (times from the start of the file) into
// target; the container follows the target's extension (".avi", ".mkv",
// ".mp4"). An existing target is replaced; a failed export leaves no
// target behind.
ClipResult ExportClip(const std::string& source, const std::string& target, std::int64_t fromMs,
                      std::int64_t toMs);

}  // namespace qmr
