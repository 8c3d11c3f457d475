/*
 * Compares two rows of 3-byte pixels sample by sample, judging every second pixel, and writes one
 * 0/1 mask byte per sample; the counting variants also count the samples the pixel test calls
 * changed. It also measures frame-difference noise and colourfulness on a sparse grid. Every
 * verdict comes from Weigh's exact integer sums, scaled by 10000 and compared with (limit + 1) *
 * 10000, so no division is needed. The public entry points clamp the limits first, then use
 * MarkAvx2 when the processor has AVX2 and the scalar loop otherwise. MarkAvx2 falls back to the
 * scalar loop for its tail and, when counting, for blocks whose sums sit exactly on the pixel
 * test's limits.
 */
#include "motion/change_mask.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "motion/pixel_test.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set only for x86 builds; even then the AVX2 code is chosen at run time by HasAvx2.
#define QMR_CHANGE_MASK_AVX2 1
#endif

namespace qmr {

namespace {

// Raises limits below 16 and 8 to those values and caps both at 255: luma 10 becomes 16 and chroma
// 300 becomes 255. The cap keeps (limit + 1) * 10000 far from int overflow.
ChangeLimits AtLeastPixelTest(ChangeLimits limits) {
  limits.luma = std::clamp(limits.luma, 16, 255);
  limits.chroma = std::clamp(limits.chroma, 8, 255);
  return limits;
}

// 10000 x the weighted sums of the byte differences; all exact.
struct Sums {
  // Each weight set has mixed signs, so y, v and u can be negative, which is why every caller
  // takes std::abs.
  int y, v, u;
};
// Differences are reference minus current, in byte order 0, 1, 2. With each difference at most 255
// in size, no sum exceeds 255 * 8786 (below 2.3 million), well inside int.
inline Sums Weigh(const std::uint8_t* reference, const std::uint8_t* current) {
  const int d0 = int{reference[0]} - int{current[0]};
  const int d1 = int{reference[1]} - int{current[1]};
  const int d2 = int{reference[2]} - int{current[2]};
  return {2569 * d0 + 5044 * d1 + 978 * d2, 4392 * d0 - 3679 * d1 - 713 * d2,
          4393 * d2 - 1484 * d0 - 2909 * d1};
}

// trunc(|S| / 10000) > limit.
inline bool Beyond(int sum, int limit) { return std::abs(sum) >= (limit + 1) * 10000; }

}  // namespace

bool SampleMarked(const std::uint8_t* reference, const std::uint8_t* current,
                  ChangeLimits limits) {
  // All three sums are computed, but luma is tested first and chroma only matters when luma stays
  // within its limit.
  const Sums s = Weigh(reference, current);
  return Beyond(s.y, limits.luma) || Beyond(s.v, limits.chroma) || Beyond(s.u, limits.chroma);
}

// Mask byte i belongs to pixel 2i, so an odd count still judges the last pixel: 5 pixels judge
// pixels 0, 2 and 4 into mask[0..2]. The count comes from PixelChanged, which takes no limits; the
// marks use the clamped limits.
int CountAndMarkChangesScalar(const std::uint8_t* reference, const std::uint8_t* current,
                              int pixels, ChangeLimits limits, std::uint8_t* mask) {
  // Clamping twice leaves already-clamped limits unchanged, so callers that clamp first get the
  // same result.
  limits = AtLeastPixelTest(limits);
  int count = 0;
  for (int x = 0; x < pixels; x += 2) {
    const std::uint8_t* r = reference + x * 3;
    const std::uint8_t* c = current + x * 3;
    count += PixelChanged(r, c) ? 1 : 0;
    mask[x / 2] = SampleMarked(r, c, limits) ? 1 : 0;
  }
  return count;
}

#ifdef QMR_CHANGE_MASK_AVX2
namespace {

// Byte b of the table entry i is bit b of i: eight mask bytes at once.
constexpr std::array<std::uint64_t, 256> MakeSpread() {
  std::array<std::uint64_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    std::uint64_t v = 0;
    for (int b = 0; b < 8; ++b) {
      if ((i >> b) & 1) v |= std::uint64_t{1} << (8 * b);
    }
    table[static_cast<size_t>(i)] = v;
  }
  return table;
}
// Built at compile time. For example, kSpread[5] is 0x10001, which sets bytes 0 and 2.
constexpr std::array<std::uint64_t, 256> kSpread = MakeSpread();

// Puts low in the low 16 bits and high in the high 16 bits of every 32-bit element. That is the
// layout _mm256_madd_epi16 multiplies against an interleaved pair of differences; negative weights
// keep their 16-bit two's-complement form.
__attribute__((target("avx2"))) inline __m256i Pair(int low, int high) {
  const std::uint32_t packed = (static_cast<std::uint32_t>(static_cast<std::uint16_t>(high)) << 16) |
                               static_cast<std::uint16_t>(low);
  return _mm256_set1_epi32(static_cast<int>(packed));
}

// Lane 0 gets the 16 bytes at low and lane 1 the 16 at high. The loop passes addresses 48 bytes
// apart, so lane 0 works on pixels 0-15 of a block and lane 1 on pixels 16-31.
__attribute__((target("avx2"))) inline __m256i Load2(const std::uint8_t* low,
                                                    const std::uint8_t* high) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// ORs three shuffles, each keeping some bytes and zeroing the rest through -1 indices, so each
// lane gathers one channel of its eight even pixels into its low eight bytes.
__attribute__((target("avx2"))) inline __m256i Channel(__m256i a, __m256i b, __m256i c, __m256i ma,
                                                      __m256i mb, __m256i mc) {
  return _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(a, ma), _mm256_shuffle_epi8(b, mb)),
                         _mm256_shuffle_epi8(c, mc));
}

// Widens the low eight bytes of each lane to 16 bits before subtracting, giving signed differences
// in -255..255: samples 0-7 in lane 0 and 8-15 in lane 1.
__attribute__((target("avx2"))) inline __m256i Difference(__m256i reference, __m256i current) {
  const __m256i zero = _mm256_setzero_si256();
  return _mm256_sub_epi16(_mm256_unpacklo_epi8(reference, zero),
                          _mm256_unpacklo_epi8(current, zero));
}

// madd multiplies interleaved (d0, d1) pairs by (w0, w1) and (d2, 0) pairs by (w2, 0), adding each
// pair into 32 bits. The result equals Weigh's sum for four samples per lane, taken as an absolute
// value.
__attribute__((target("avx2"))) inline __m256i Sum(__m256i p01, __m256i p2, __m256i w01,
                                                  __m256i w2) {
  return _mm256_abs_epi32(_mm256_add_epi32(_mm256_madd_epi16(p01, w01), _mm256_madd_epi16(p2, w2)));
}

// Sixteen samples' bits in sample order from the two halves' sign masks:
// the low half holds samples 0-3 and 8-11, the high half 4-7 and 12-15.
inline unsigned Order(unsigned lo, unsigned hi) {
  return (lo & 0xF) | ((hi & 0xF) << 4) | ((lo >> 4) << 8) | ((hi >> 4) << 12);
}

// Takes the sign bit of each 32-bit element. Comparison results are all ones or zero, so bit k is
// set exactly when element k compared true.
__attribute__((target("avx2"))) inline unsigned Bits(__m256i v) {
  return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(v)));
}

// With kCount false only the marks are made (the count is 0).
template <bool kCount>
__attribute__((target("avx2"))) int MarkAvx2(const std::uint8_t* reference,
                                             const std::uint8_t* current, int pixels,
                                             ChangeLimits limits, std::uint8_t* mask) {
// Repeats the 16 indices for both lanes, because _mm256_shuffle_epi8 moves bytes only within a
// lane.
#define QMR_MASK(...) _mm256_setr_epi8(__VA_ARGS__, __VA_ARGS__)
  const __m256i c0a = QMR_MASK(0, 6, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i c0b = QMR_MASK(-1, -1, -1, 2, 8, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i c0c = QMR_MASK(-1, -1, -1, -1, -1, -1, 4, 10, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i c1a = QMR_MASK(1, 7, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i c1b = QMR_MASK(-1, -1, -1, 3, 9, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i c1c = QMR_MASK(-1, -1, -1, -1, -1, -1, 5, 11, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i c2a = QMR_MASK(2, 8, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i c2b = QMR_MASK(-1, -1, -1, 4, 10, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i c2c = QMR_MASK(-1, -1, -1, -1, -1, 0, 6, 12, -1, -1, -1, -1, -1, -1, -1, -1);
#undef QMR_MASK
  const __m256i wy01 = Pair(2569, 5044), wy2 = Pair(978, 0);
  const __m256i wv01 = Pair(4392, -3679), wv2 = Pair(-713, 0);
  const __m256i wu01 = Pair(-1484, -2909), wu2 = Pair(4393, 0);
  // These are (16 + 1) * 10000 and (8 + 1) * 10000: the pixel test's limits in the same scaled
  // units as Beyond.
  const __m256i limitY = _mm256_set1_epi32(170000);
  const __m256i limitC = _mm256_set1_epi32(90000);
  // Marked when |S| >= (limit + 1) * 10000, that is |S| > that - 1.
  const __m256i markY = _mm256_set1_epi32((limits.luma + 1) * 10000 - 1);
  const __m256i markC = _mm256_set1_epi32((limits.chroma + 1) * 10000 - 1);
  // Beyond both the mark and the pixel test's limit (not on it).
  const __m256i fastY = _mm256_max_epi32(markY, limitY);
  const __m256i zero = _mm256_setzero_si256();

  int count = 0;
  int x = 0;
  // Each pass takes 32 pixels (96 bytes of each row) and writes 16 mask bytes. The six loads end
  // exactly at byte 96, so no read goes past the block.
  for (; x + 32 <= pixels; x += 32) {
    const std::uint8_t* r = reference + x * 3;
    const std::uint8_t* c = current + x * 3;
    std::uint8_t* m = mask + x / 2;
    const __m256i ra = Load2(r, r + 48), rb = Load2(r + 16, r + 64), rc = Load2(r + 32, r + 80);
    const __m256i ca = Load2(c, c + 48), cb = Load2(c + 16, c + 64), cc = Load2(c + 32, c + 80);
    const __m256i d0 =
        Difference(Channel(ra, rb, rc, c0a, c0b, c0c), Channel(ca, cb, cc, c0a, c0b, c0c));
    const __m256i d1 =
        Difference(Channel(ra, rb, rc, c1a, c1b, c1c), Channel(ca, cb, cc, c1a, c1b, c1c));
    const __m256i d2 =
        Difference(Channel(ra, rb, rc, c2a, c2b, c2c), Channel(ca, cb, cc, c2a, c2b, c2c));
    // Interleaves d0 with d1, and d2 with zero, for madd. The low unpack holds samples 0-3 and
    // 8-11, the high one 4-7 and 12-15; Order later puts them back in sequence.
    const __m256i lo01 = _mm256_unpacklo_epi16(d0, d1), hi01 = _mm256_unpackhi_epi16(d0, d1);
    const __m256i lo2 = _mm256_unpacklo_epi16(d2, zero), hi2 = _mm256_unpackhi_epi16(d2, zero);

    const __m256i yLo = Sum(lo01, lo2, wy01, wy2), yHi = Sum(hi01, hi2, wy01, wy2);
    // A moving area usually passes even the raised luma limit everywhere:
    // then it also passes the pixel test's.
    if (_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpgt_epi32(yLo, fastY),
                                              _mm256_cmpgt_epi32(yHi, fastY))) == -1) {
      // All 16 luma sums exceed both markY and limitY, so every sample is marked and counted
      // without computing V and U.
      std::memset(m, 1, 16);
      count += kCount ? 16 : 0;
      continue;
    }
    // The chroma sums are needed for the marks even when nothing is counted.
    const __m256i vLo = Sum(lo01, lo2, wv01, wv2), vHi = Sum(hi01, hi2, wv01, wv2);
    const __m256i uLo = Sum(lo01, lo2, wu01, wu2), uHi = Sum(hi01, hi2, wu01, wu2);
    if constexpr (kCount) {
      const __m256i edge = _mm256_or_si256(
          _mm256_or_si256(_mm256_cmpeq_epi32(yLo, limitY), _mm256_cmpeq_epi32(yHi, limitY)),
          _mm256_or_si256(
              _mm256_or_si256(_mm256_cmpeq_epi32(vLo, limitC), _mm256_cmpeq_epi32(vHi, limitC)),
              _mm256_or_si256(_mm256_cmpeq_epi32(uLo, limitC), _mm256_cmpeq_epi32(uHi, limitC))));
      // If any element of the six sum vectors equals a pixel-test limit, the whole 32-pixel block
      // is redone by the scalar loop, which writes its own marks and returns its own count.
      if (_mm256_movemask_epi8(edge) != 0) {
        // A sum exactly on the pixel test's limit: its double arithmetic decides.
        count += CountAndMarkChangesScalar(r, c, 32, limits, m);
        continue;
      }
      const __m256i changedLo = _mm256_or_si256(
          _mm256_cmpgt_epi32(yLo, limitY),
          _mm256_or_si256(_mm256_cmpgt_epi32(vLo, limitC), _mm256_cmpgt_epi32(uLo, limitC)));
      const __m256i changedHi = _mm256_or_si256(
          _mm256_cmpgt_epi32(yHi, limitY),
          _mm256_or_si256(_mm256_cmpgt_epi32(vHi, limitC), _mm256_cmpgt_epi32(uHi, limitC)));
      // Each vector yields one bit per sample, so the two popcounts add between 0 and 16.
      count += __builtin_popcount(Bits(changedLo)) + __builtin_popcount(Bits(changedHi));
    }
    const __m256i markLo = _mm256_or_si256(
        _mm256_cmpgt_epi32(yLo, markY),
        _mm256_or_si256(_mm256_cmpgt_epi32(vLo, markC), _mm256_cmpgt_epi32(uLo, markC)));
    const __m256i markHi = _mm256_or_si256(
        _mm256_cmpgt_epi32(yHi, markY),
        _mm256_or_si256(_mm256_cmpgt_epi32(vHi, markC), _mm256_cmpgt_epi32(uHi, markC)));
    // Example: if only sample 5 is marked, it is element 1 of lane 0 of markHi, so Bits(markHi) is
    // 0x02 and Order moves it to bit 5.
    const unsigned bits = Order(Bits(markLo), Bits(markHi));
    const std::uint64_t low = kSpread[bits & 0xFF];
    const std::uint64_t high = kSpread[bits >> 8];
    // On x86's little-endian layout, byte b of each table value lands at m[b], or at m[8 + b] for
    // the second copy.
    std::memcpy(m, &low, 8);
    std::memcpy(m + 8, &high, 8);
  }
  // The fewer than 32 leftover pixels go to the scalar loop; a pixel count that is a multiple of
  // 32 never gets here.
  if (x < pixels) {
    const int rest = CountAndMarkChangesScalar(reference + x * 3, current + x * 3, pixels - x,
                                               limits, mask + x / 2);
    // When not counting, the scalar loop still runs for the marks and its count is dropped.
    count += kCount ? rest : 0;
  }
  return count;
}

bool HasAvx2() {
  // Queried once: the function-local static is initialised on the first call, which C++11 makes
  // thread-safe.
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace
#endif

int CountAndMarkChanges(const std::uint8_t* reference, const std::uint8_t* current, int pixels,
                        ChangeLimits limits, std::uint8_t* mask) {
  limits = AtLeastPixelTest(limits);
#ifdef QMR_CHANGE_MASK_AVX2
  if (HasAvx2()) return MarkAvx2<true>(reference, current, pixels, limits, mask);
#endif
  return CountAndMarkChangesScalar(reference, current, pixels, limits, mask);
}

void MarkChanges(const std::uint8_t* reference, const std::uint8_t* current, int pixels,
                 ChangeLimits limits, std::uint8_t* mask) {
  limits = AtLeastPixelTest(limits);
#ifdef QMR_CHANGE_MASK_AVX2
  if (HasAvx2()) {
    MarkAvx2<false>(reference, current, pixels, limits, mask);
    return;
  }
#endif
  // Without AVX2, only the marks are made, skipping the PixelChanged call that the scalar count
  // loop makes.
  for (int x = 0; x < pixels; x += 2) {
    mask[x / 2] = SampleMarked(reference + x * 3, current + x * 3, limits) ? 1 : 0;
  }
}

// count is left untouched whenever false is returned: for kAvx2 on a processor without it, and for
// any path this build has no case for, which includes kAvx2 off x86.
bool CountAndMarkChangesOn(PixelCountPath path, const std::uint8_t* reference,
                           const std::uint8_t* current, int pixels, ChangeLimits limits,
                           std::uint8_t* mask, int& count) {
  limits = AtLeastPixelTest(limits);
  switch (path) {
    case PixelCountPath::kScalar:
      count = CountAndMarkChangesScalar(reference, current, pixels, limits, mask);
      return true;
#ifdef QMR_CHANGE_MASK_AVX2
    case PixelCountPath::kAvx2:
      if (!HasAvx2()) return false;
      count = MarkAvx2<true>(reference, current, pixels, limits, mask);
      return true;
#endif
    default:
      return false;
  }
}

namespace {

// Grid spacing in pixels; sampling starts at 8, the middle of each 16 x 16 cell.
constexpr int kGrid = 16;

// Median of a histogram of whole levels 0..255.
int Median(const std::array<int, 256>& histogram, int total) {
  // Returns the lowest level at which the running count reaches half of total. With counts 2, 1, 2
  // at levels 0, 1, 2 and total 5, level 0 gives 4 < 5 and level 1 gives 6 >= 5, so the result is
  // 1.
  int seen = 0;
  for (int level = 0; level < 256; ++level) {
    seen += histogram[static_cast<size_t>(level)];
    if (2 * seen >= total) return level;
  }
  // Reached only when total exceeds the histogram's own sum.
  return 255;
}

}  // namespace

DifferenceNoise MeasureDifferenceNoise(const std::uint8_t* reference,
                                       const std::uint8_t* current, int width, int height) {
  std::array<int, 256> luma{};
  std::array<int, 256> chroma{};
  DifferenceNoise noise;
  // A frame no more than 8 pixels wide or high yields no samples, and both medians stay 0.
  for (int y = kGrid / 2; y < height; y += kGrid) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
    for (int x = kGrid / 2; x < width; x += kGrid) {
      const size_t at = row + static_cast<size_t>(x) * 3;
      const Sums s = Weigh(reference + at, current + at);
      // Levels are truncated to whole units and capped at 255 so they can index the histogram;
      // chroma uses the larger of |V| and |U|.
      const int ly = std::min(std::abs(s.y) / 10000, 255);
      const int lc = std::min(std::max(std::abs(s.v), std::abs(s.u)) / 10000, 255);
      ++luma[static_cast<size_t>(ly)];
      ++chroma[static_cast<size_t>(lc)];
      ++noise.samples;
    }
  }
  if (noise.samples > 0) {
    noise.lumaMedian = Median(luma, noise.samples);
    noise.chromaMedian = Median(chroma, noise.samples);
  }
  return noise;
}

double Colourfulness(const std::uint8_t* frame, int width, int height) {
  long long sum = 0;
  long long samples = 0;
  // Weigh subtracts these zeros, so the sums are the pixel's own weighted V and U with their signs
  // flipped, which abs undoes.
  static const std::uint8_t grey[3] = {0, 0, 0};
  for (int y = kGrid / 2; y < height; y += kGrid) {
    const size_t row = static_cast<size_t>(y) * static_cast<size_t>(width) * 3;
    for (int x = kGrid / 2; x < width; x += kGrid) {
      // The chroma of the pixel is its chroma difference from black.
      const Sums s = Weigh(frame + row + static_cast<size_t>(x) * 3, grey);
      sum += std::abs(s.v) + std::abs(s.u);
      ++samples;
    }
  }
  // Mean in whole levels; 0 when the grid has no samples.
  return samples > 0 ? static_cast<double>(sum) / 10000.0 / static_cast<double>(samples) : 0.0;
}

}  // namespace qmr
