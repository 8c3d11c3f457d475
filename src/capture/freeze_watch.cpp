#include "capture/freeze_watch.h"

#include <cstring>

namespace qmr {

std::uint64_t FreezeWatch::Checksum(const std::uint8_t* pixels, int rowBytes, int height,
                                    int stride) {
  std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ (static_cast<std::uint64_t>(rowBytes) << 32) ^
                       static_cast<std::uint64_t>(height);
  if (pixels == nullptr || rowBytes <= 0 || height <= 0) return hash;
  for (int y = 0; y < height; y += kRowStep) {
    const std::uint8_t* row = pixels + static_cast<std::ptrdiff_t>(stride) * y;
    int x = 0;
    // Eight bytes at a time; a multiply-and-rotate mix makes a change in any
    // byte (and the order of the words) change the sum.
    for (; x + 8 <= rowBytes; x += 8) {
      std::uint64_t word;
      std::memcpy(&word, row + x, 8);
      hash = (hash ^ word) * 0x100000001B3ull;
      hash ^= hash >> 29;
    }
    for (; x < rowBytes; ++x) hash = (hash ^ row[x]) * 0x100000001B3ull;
  }
  return hash;
}

bool FreezeWatch::Frozen(const std::uint8_t* pixels, int rowBytes, int height, int stride,
                         std::int64_t nowMs) {
  if (limitMs_ <= 0) return false;
  const std::uint64_t sum = Checksum(pixels, rowBytes, height, stride);
  if (sinceMs_ < 0 || sum != last_) {
    last_ = sum;
    sinceMs_ = nowMs;
    return false;
  }
  if (nowMs - sinceMs_ < limitMs_) return false;
  sinceMs_ = nowMs;  // reported: the next report comes one limit later
  return true;
}

}  // namespace qmr
