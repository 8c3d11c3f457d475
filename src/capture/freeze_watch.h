// Notices a camera whose picture stays the same, byte for byte: a live
// camera's sensor noise or its time stamp changes some pixels in every
// picture, so one that does not change for long comes from a stuck encoder
// or a stream that repeats its last picture. Only a checksum of every eighth
// row is kept per picture (any text or change taller than eight rows shows),
// so the watch costs an eighth of one pass over the picture.
#pragma once

#include <cstdint>

namespace qmr {

class FreezeWatch {
 public:
  static constexpr int kRowStep = 8;

  explicit FreezeWatch(std::int64_t limitMs) : limitMs_(limitMs) {}

  void SetLimit(std::int64_t limitMs) { limitMs_ = limitMs; }
  std::int64_t Limit() const { return limitMs_; }
  // Takes the picture shown at nowMs (rows of rowBytes bytes, stride bytes
  // apart). True once the picture has stayed the same for the limit; the
  // watch then starts over, so a picture that stays frozen is reported again
  // one limit later.
  bool Frozen(const std::uint8_t* pixels, int rowBytes, int height, int stride, std::int64_t nowMs);
  // Forget the last picture (the stream was reconnected).
  void Reset() { sinceMs_ = -1; }

  static std::uint64_t Checksum(const std::uint8_t* pixels, int rowBytes, int height, int stride);

 private:
  std::int64_t limitMs_;
  std::uint64_t last_ = 0;
  std::int64_t sinceMs_ = -1;  // since when the picture is last_; -1: none yet
};

}  // namespace qmr
