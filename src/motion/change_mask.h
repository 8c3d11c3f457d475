// Pixel-level measurements for the object filter: which samples of a row
// changed beyond limits adapted to the camera's noise (marked in a mask, one
// byte per sample), how noisy the differences between two frames are, and
// how colourful a picture is (a camera that switches to infra-red turns
// grey).
#pragma once

#include <cstdint>

#include "motion/pixel_count.h"

namespace qmr {

// Limits in whole levels: a sample is marked when trunc(|Y|) > luma, or
// trunc(|V|) > chroma, or trunc(|U|) > chroma, with Y, V and U formed from
// the byte differences with the pixel test's weights. The pixel test itself
// uses 16 and 8; the object filter raises them on noisy pictures.
struct ChangeLimits {
  int luma = 16;
  int chroma = 8;
};

// The mask verdict of one pixel pair (exact integer arithmetic).
bool SampleMarked(const std::uint8_t* reference, const std::uint8_t* current,
                  ChangeLimits limits);

// Judges every second pixel of a run of `pixels` 3-byte pixels like
// CountChangedSamples and returns the same count; besides, writes for the
// sample of pixel 2i mask[i] = 1 when SampleMarked, else 0 ((pixels + 1) / 2
// bytes). Limits below the pixel test's are raised to them.
int CountAndMarkChanges(const std::uint8_t* reference, const std::uint8_t* current, int pixels,
                        ChangeLimits limits, std::uint8_t* mask);
int CountAndMarkChangesScalar(const std::uint8_t* reference, const std::uint8_t* current,
                              int pixels, ChangeLimits limits, std::uint8_t* mask);
// Only the marks of CountAndMarkChanges, for when the count is settled.
void MarkChanges(const std::uint8_t* reference, const std::uint8_t* current, int pixels,
                 ChangeLimits limits, std::uint8_t* mask);
// The same on one instruction set (kScalar or kAvx2); false when this
// processor lacks it.
bool CountAndMarkChangesOn(PixelCountPath path, const std::uint8_t* reference,
                           const std::uint8_t* current, int pixels, ChangeLimits limits,
                           std::uint8_t* mask, int& count);

// Medians of |Y| and of the larger of |V| and |U| over a sparse grid of a
// width x height pair of 24-bit frames (every 16th pixel of every 16th
// row). A robust measure of noise: what moves covers less than half of it.
struct DifferenceNoise {
  int lumaMedian = 0;
  int chromaMedian = 0;
  int samples = 0;
};
DifferenceNoise MeasureDifferenceNoise(const std::uint8_t* reference,
                                       const std::uint8_t* current, int width, int height);

// Mean of |V| + |U| of the pixels themselves (their distance from grey) over
// the same sparse grid: about 0 for a grey picture.
double Colourfulness(const std::uint8_t* frame, int width, int height);

}  // namespace qmr
