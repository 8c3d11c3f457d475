#include "motion/object_filter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "config/ini_file.h"

namespace qmr {

// ---------------------------------------------------------------- settings

bool ClampObjectFilter(ObjectFilterSettings& settings, std::string* message) {
  const double low = ObjectFilterSettings::kLowestMinRegionPercent;
  const double high = ObjectFilterSettings::kHighestMinRegionPercent;
  const double asked = settings.minRegionPercent;
  double used = asked;
  if (!std::isfinite(asked)) {
    used = ObjectFilterSettings::kDefaultMinRegionPercent;
  } else {
    used = std::clamp(asked, low, high);
  }
  if (used == asked) {
    if (message != nullptr) message->clear();
    return true;
  }
  settings.minRegionPercent = used;
  if (message != nullptr) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "The minimum object size must be between %.1f %% and %.0f %% of the watched "
                  "area; %.1f %% is used instead.",
                  low, high, used);
    *message = text;
  }
  return false;
}

namespace {

bool ReadFlag(const IniFile& ini, const std::string& section, const char* key, bool def) {
  int value = def ? 1 : 0;
  ini.GetInt(section, key, value, value);
  return value != 0;
}

}  // namespace

ObjectFilterSettings ReadObjectFilter(const IniFile& ini, const std::string& section,
                                      std::string* message) {
  ObjectFilterSettings settings = ObjectFilterSettings::ForNewCamera();
  settings.enabled = ReadFlag(ini, section, kObjectFilterKey, false);
  std::string text;
  if (ini.GetString(section, kObjectMinSizeKey, "", text)) {
    // Parsed without the locale, which may want a decimal comma.
    const char* begin = text.c_str();
    while (*begin == ' ') ++begin;
    double value = 0;
    const auto [end, error] = std::from_chars(begin, text.c_str() + text.size(), value);
    settings.minRegionPercent =
        (error == std::errc() && end != begin) ? value : std::nan("");
  }
  settings.adaptiveNoise = ReadFlag(ini, section, kObjectNoiseKey, true);
  settings.persistence = ReadFlag(ini, section, kObjectPersistKey, true);
  settings.sceneChanges = ReadFlag(ini, section, kObjectSceneKey, true);
  settings.busyAreas = ReadFlag(ini, section, kObjectBusyKey, true);
  std::string why;
  if (!ClampObjectFilter(settings, &why) && !text.empty()) {
    why = section + ": " + kObjectMinSizeKey + "=" + text + ": " + why;
  }
  if (message != nullptr) *message = why;
  return settings;
}

void WriteObjectFilter(IniFile& ini, const std::string& section,
                       const ObjectFilterSettings& settings) {
  ObjectFilterSettings clamped = settings;
  ClampObjectFilter(clamped);
  ini.SetInt(section, kObjectFilterKey, clamped.enabled ? 1 : 0);
  char number[32];
  const auto result =
      std::to_chars(number, number + sizeof number - 1, clamped.minRegionPercent,
                    std::chars_format::fixed, 1);
  *result.ptr = '\0';
  ini.SetString(section, kObjectMinSizeKey, number);
  ini.SetInt(section, kObjectNoiseKey, clamped.adaptiveNoise ? 1 : 0);
  ini.SetInt(section, kObjectPersistKey, clamped.persistence ? 1 : 0);
  ini.SetInt(section, kObjectSceneKey, clamped.sceneChanges ? 1 : 0);
  ini.SetInt(section, kObjectBusyKey, clamped.busyAreas ? 1 : 0);
}

// ------------------------------------------------------------------ filter

namespace {

// Noise is measured at most this often and smoothed over kNoiseSmoothMs.
constexpr std::uint32_t kNoiseIntervalMs = 500;
constexpr double kNoiseSmoothMs = 3000;
// A mark needs a difference this many standard deviations of the noise.
constexpr double kNoiseSigmas = 2.5;
// The median of |x| of normal noise is 0.6745 standard deviations.
constexpr double kMedianToSigma = 1.0 / 0.6745;
constexpr int kHighestLumaLimit = 64;
constexpr int kHighestChromaLimit = 48;
// A region fills at least this part of its bounding box.
constexpr double kLeastFill = 0.15;
// Busy areas: the share of checks with changes is followed over this time;
// a block changing in more than kBusyShare of them is left out.
constexpr double kBusySmoothMs = 10000;
constexpr float kBusyShare = 0.45f;
// Light: the background's texture seen through the change. Gradients of
// the reference and the current picture must agree this well, and the
// reference must have texture clearly above the noise.
constexpr double kLightCorrelation = 0.45;
constexpr double kLeastTexture = 4.0;
constexpr double kLightKept = 0.55;
// Grey and colourful pictures, for the infra-red switch (mean |V| + |U|).
constexpr double kGrey = 2.0;
constexpr double kColourful = 6.0;
// Regions of consecutive checks belong together when their boxes, the
// earlier one grown by half its size, overlap.
constexpr int kLeastMargin = 4;
// ... and the centre of the later one lies within this share of the
// region's size (the square root of its area) of where the earlier one's
// motion predicts it, whichever is nearer. On the clip set at 15 checks a
// second, people and their trails strayed at most 0.24 of their size and a
// blurred insect near the lens at least 0.43. Between checks further apart
// than kSteadyCheckMs the allowance grows in proportion (fast objects seen
// seldom).
constexpr double kSteadyShare = 0.33;
constexpr double kSteadyCheckMs = 100;

bool Before(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }

inline int Luma(const std::uint8_t* p) { return 2569 * p[0] + 5044 * p[1] + 978 * p[2]; }

}  // namespace

void ObjectFilter::Restart(std::uint32_t now, bool forgetNoise) {
  learnUntil_ = now + kLearningMs;
  learning_ = true;
  busyUpdates_ = 0;
  previous_.clear();
  haveReferenceColour_ = false;
  if (forgetNoise) haveNoise_ = false;
}

void ObjectFilter::BeginCheck(std::uint32_t now, const std::uint8_t* reference,
                              const std::uint8_t* current, int width, int height) {
  if (width != width_ || height != height_) {
    width_ = width;
    height_ = height;
    maskWidth_ = (width + 1) / 2;
    maskHeight_ = (height + 1) / 2;
    const size_t size = static_cast<size_t>(maskWidth_) * static_cast<size_t>(maskHeight_);
    mask_.assign(size, 0);
    work_.assign(size, 0);
    opened_.assign(size, 0);
    blocksX_ = (maskWidth_ + kBlock - 1) / kBlock;
    blocksY_ = (maskHeight_ + kBlock - 1) / kBlock;
    activity_.assign(static_cast<size_t>(blocksX_) * static_cast<size_t>(blocksY_), 0.0f);
    previous_.clear();
    haveNoise_ = false;
    haveReferenceColour_ = false;
    dirty_ = false;
  }
  if (dirty_) {
    std::fill(mask_.begin(), mask_.end(), std::uint8_t{0});
    dirty_ = false;
  }
  if (!settings_.adaptiveNoise) {
    limits_ = ChangeLimits{};
    return;
  }
  if (!haveNoise_ || now - lastNoiseTime_ >= kNoiseIntervalMs) {
    const DifferenceNoise noise = MeasureDifferenceNoise(reference, current, width, height);
    const double luma = noise.lumaMedian * kMedianToSigma;
    const double chroma = noise.chromaMedian * kMedianToSigma;
    if (!haveNoise_) {
      lumaNoise_ = luma;
      chromaNoise_ = chroma;
    } else {
      const double a = 1.0 - std::exp(-static_cast<double>(now - lastNoiseTime_) / kNoiseSmoothMs);
      lumaNoise_ += a * (luma - lumaNoise_);
      chromaNoise_ += a * (chroma - chromaNoise_);
    }
    haveNoise_ = true;
    lastNoiseTime_ = now;
  }
  limits_.luma = std::clamp(static_cast<int>(std::ceil(kNoiseSigmas * lumaNoise_)), 16,
                            kHighestLumaLimit);
  limits_.chroma = std::clamp(static_cast<int>(std::ceil(kNoiseSigmas * chromaNoise_)), 8,
                              kHighestChromaLimit);
}

long long ObjectFilter::MarkedCount() const {
  if (!dirty_) return 0;
  long long count = 0;
  for (const std::uint8_t mark : mask_) count += mark;
  return count;
}

namespace {

// Bytes 0/1 of a mask: whether any of the n bytes at row is set, eight at a
// time.
bool AnyMark(const std::uint8_t* row, int n) {
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    std::uint64_t word;
    std::memcpy(&word, row + x, 8);
    if (word != 0) return true;
  }
  for (; x < n; ++x) {
    if (row[x] != 0) return true;
  }
  return false;
}

// The first set byte at or after x (n when none), eight at a time.
int NextMark(const std::uint8_t* row, int x, int n) {
  for (; x + 8 <= n; x += 8) {
    std::uint64_t word;
    std::memcpy(&word, row + x, 8);
    if (word != 0) return x + __builtin_ctzll(word) / 8;
  }
  while (x < n && row[x] == 0) ++x;
  return x;
}

// The first clear byte at or after x (n when none), eight at a time.
int NextGap(const std::uint8_t* row, int x, int n) {
  constexpr std::uint64_t kAllSet = 0x0101010101010101ULL;
  for (; x + 8 <= n; x += 8) {
    std::uint64_t word;
    std::memcpy(&word, row + x, 8);
    if (word != kAllSet) return x + __builtin_ctzll(word ^ kAllSet) / 8;
  }
  while (x < n && row[x] != 0) ++x;
  return x;
}

}  // namespace

void ObjectFilter::Open() {
  const int w = maskWidth_;
  const int h = maskHeight_;
  // Only rows near marks can hold any after the opening: the others are
  // not written, and rowMarked_ says which rows of opened_ are valid.
  maskRowMarked_.assign(static_cast<size_t>(h), 0);
  rowMarked_.assign(static_cast<size_t>(h), 0);
  for (int y = 0; y < h; ++y) {
    maskRowMarked_[static_cast<size_t>(y)] =
        AnyMark(mask_.data() + static_cast<size_t>(y) * w, w) ? 1 : 0;
  }
  // Erode: a mark stays where all of its 3 x 3 neighbourhood is marked
  // (the picture's border counts as unmarked). Rows first, then columns.
  for (int y = 0; y < h; ++y) {
    if (maskRowMarked_[static_cast<size_t>(y)] == 0) continue;
    const std::uint8_t* m = mask_.data() + static_cast<size_t>(y) * w;
    std::uint8_t* o = work_.data() + static_cast<size_t>(y) * w;
    o[0] = 0;
    if (w > 1) o[w - 1] = 0;
    for (int x = 1; x + 1 < w; ++x) o[x] = m[x - 1] & m[x] & m[x + 1];
  }
  std::vector<std::uint8_t>& eroded = erodedRowMarked_;
  eroded.assign(static_cast<size_t>(h), 0);
  for (int y = 1; y + 1 < h; ++y) {
    if (maskRowMarked_[static_cast<size_t>(y - 1)] == 0 ||
        maskRowMarked_[static_cast<size_t>(y)] == 0 ||
        maskRowMarked_[static_cast<size_t>(y + 1)] == 0) {
      continue;
    }
    std::uint8_t* o = opened_.data() + static_cast<size_t>(y) * w;
    const std::uint8_t* a = work_.data() + static_cast<size_t>(y - 1) * w;
    const std::uint8_t* b = a + w;
    const std::uint8_t* c = b + w;
    for (int x = 0; x < w; ++x) o[x] = a[x] & b[x] & c[x];
    eroded[static_cast<size_t>(y)] = AnyMark(o, w) ? 1 : 0;
  }
  // Grow back: a mark wherever its 3 x 3 neighbourhood holds one.
  for (int y = 0; y < h; ++y) {
    if (eroded[static_cast<size_t>(y)] == 0) continue;
    const std::uint8_t* m = opened_.data() + static_cast<size_t>(y) * w;
    std::uint8_t* o = work_.data() + static_cast<size_t>(y) * w;
    o[0] = static_cast<std::uint8_t>(m[0] | (w > 1 ? m[1] : 0));
    for (int x = 1; x + 1 < w; ++x) o[x] = m[x - 1] | m[x] | m[x + 1];
    if (w > 1) o[w - 1] = m[w - 2] | m[w - 1];
  }
  // The eroded rows were read into work_: opened_ takes the result.
  for (int y = 0; y < h; ++y) {
    const bool above = y > 0 && eroded[static_cast<size_t>(y - 1)] != 0;
    const bool here = eroded[static_cast<size_t>(y)] != 0;
    const bool below = y + 1 < h && eroded[static_cast<size_t>(y + 1)] != 0;
    if (!above && !here && !below) continue;
    std::uint8_t* o = opened_.data() + static_cast<size_t>(y) * w;
    const std::uint8_t* b = work_.data() + static_cast<size_t>(y) * w;
    const std::uint8_t* a = b - w;
    const std::uint8_t* c = b + w;
    // Only where the original was marked: the opening never adds marks.
    const std::uint8_t* m = mask_.data() + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      o[x] = static_cast<std::uint8_t>(((above ? a[x] : 0) | (here ? b[x] : 0) |
                                        (below ? c[x] : 0)) &
                                       m[x]);
    }
    rowMarked_[static_cast<size_t>(y)] = 1;
  }
}

void ObjectFilter::LearnBusy(std::uint32_t now, bool anyMarks, int& busySamples) {
  busySamples = 0;
  // While learning, an average of the checks so far; then smoothed over
  // kBusySmoothMs, so that an object passing through does not make its path
  // busy.
  ++busyUpdates_;
  double a = 1.0 / static_cast<double>(busyUpdates_);
  if (busyUpdates_ > 1) {
    const double smooth =
        1.0 - std::exp(-static_cast<double>(now - lastBusyTime_) / kBusySmoothMs);
    a = learning_ ? std::max(a, smooth) : smooth;
  }
  lastBusyTime_ = now;
  const float share = static_cast<float>(a);
  for (int by = 0; by < blocksY_; ++by) {
    for (int bx = 0; bx < blocksX_; ++bx) {
      float& level = activity_[static_cast<size_t>(by) * blocksX_ + bx];
      bool active = false;
      if (anyMarks) {
        const int x0 = bx * kBlock;
        const int n = std::min(kBlock, maskWidth_ - x0);
        for (int y = by * kBlock; y < std::min((by + 1) * kBlock, maskHeight_) && !active; ++y) {
          if (rowMarked_[static_cast<size_t>(y)] == 0) continue;
          active = AnyMark(opened_.data() + static_cast<size_t>(y) * maskWidth_ + x0, n);
        }
      }
      const bool wasBusy = level > kBusyShare;
      level += share * ((active ? 1.0f : 0.0f) - level);
      if (!settings_.busyAreas || !active || !(wasBusy || level > kBusyShare)) continue;
      const int x0 = bx * kBlock;
      const int n = std::min(kBlock, maskWidth_ - x0);
      for (int y = by * kBlock; y < std::min((by + 1) * kBlock, maskHeight_); ++y) {
        if (rowMarked_[static_cast<size_t>(y)] == 0) continue;
        std::uint8_t* row = opened_.data() + static_cast<size_t>(y) * maskWidth_ + x0;
        for (int i = 0; i < n; ++i) busySamples += row[i];
        std::memset(row, 0, static_cast<size_t>(n));
      }
    }
  }
}

int ObjectFilter::Find(int label) {
  while (parent_[static_cast<size_t>(label)] != label) {
    parent_[static_cast<size_t>(label)] =
        parent_[static_cast<size_t>(parent_[static_cast<size_t>(label)])];
    label = parent_[static_cast<size_t>(label)];
  }
  return label;
}

void ObjectFilter::Label() {
  runs_.clear();
  parent_.clear();
  size_t previousBegin = 0;
  size_t previousEnd = 0;
  for (int y = 0; y < maskHeight_; ++y) {
    const size_t rowBegin = runs_.size();
    if (rowMarked_[static_cast<size_t>(y)] == 0) {
      previousBegin = previousEnd = rowBegin;
      continue;
    }
    const std::uint8_t* row = opened_.data() + static_cast<size_t>(y) * maskWidth_;
    size_t p = previousBegin;
    for (int x = NextMark(row, 0, maskWidth_); x < maskWidth_; x = NextMark(row, x, maskWidth_)) {
      const int x0 = x;
      x = NextGap(row, x, maskWidth_);
      const int label = static_cast<int>(parent_.size());
      parent_.push_back(label);
      runs_.push_back({y, x0, x, label});
      // Runs of the row above touching this one, corners included.
      while (p < previousEnd && runs_[p].x1 < x0) ++p;
      for (size_t q = p; q < previousEnd && runs_[q].x0 <= x; ++q) {
        const int a = Find(runs_[q].label);
        const int b = Find(label);
        if (a != b) parent_[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
      }
    }
    previousBegin = rowBegin;
    previousEnd = runs_.size();
  }
  for (Run& run : runs_) run.label = Find(run.label);
}

bool ObjectFilter::LooksLikeLight(const Region& region, int root, const std::uint8_t* reference,
                                  const std::uint8_t* current) const {
  // Look at no more than about 1500 samples of a large region.
  const int stride =
      std::max(1, static_cast<int>(std::ceil(std::sqrt(static_cast<double>(region.samples) / 1500))));
  const size_t rowBytes = static_cast<size_t>(width_) * 3;
  double rr = 0, cc = 0, rc = 0;
  long long pairs = 0;
  // Samples with clear texture in the reference, and those of them whose
  // texture is still there, the same way round, in the current picture.
  const double clear = 4.0 + 2.0 * lumaNoise_;
  long long textured = 0, kept = 0;
  auto add = [&](double lr, double lc) {
    rr += lr * lr;
    cc += lc * lc;
    rc += lr * lc;
    ++pairs;
    if (std::abs(lr) >= clear) {
      ++textured;
      if (lr * lc > 0 && std::abs(lc) >= 0.15 * std::abs(lr)) ++kept;
    }
  };
  for (const Run& run : runs_) {
    if (run.label != root || run.row % stride != 0) continue;
    const int y = run.row * 2;
    for (int sx = run.x0 + (stride - run.x0 % stride) % stride; sx < run.x1; sx += stride) {
      const int x = sx * 2;
      const size_t at = static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x) * 3;
      const int r = Luma(reference + at);
      const int c = Luma(current + at);
      // Second differences across the sample, to the sides and up and
      // down in the stored picture: the background's fine texture, in which
      // a gain that varies smoothly over the region (a soft shadow's edge)
      // hardly shows.
      if (x >= 2 && x + 2 < width_) {
        const double lr = (Luma(reference + at - 6) + Luma(reference + at + 6) - 2 * r) / 10000.0;
        const double lc = (Luma(current + at - 6) + Luma(current + at + 6) - 2 * c) / 10000.0;
        add(lr, lc);
      }
      if (y >= 2 && y + 2 < height_) {
        const double lr = (Luma(reference + at - 2 * rowBytes) + Luma(reference + at + 2 * rowBytes) -
                           2 * r) /
                          10000.0;
        const double lc =
            (Luma(current + at - 2 * rowBytes) + Luma(current + at + 2 * rowBytes) - 2 * c) /
            10000.0;
        add(lr, lc);
      }
    }
  }
  if (pairs < 16 || rr <= 0 || cc <= 0) return false;
  const double texture = std::sqrt(rr / static_cast<double>(pairs));
  const double correlation = rc / std::sqrt(rr * cc);
  // Where the background is flat, light and an object cannot be told apart:
  // it counts as an object.
  if (texture < std::max(kLeastTexture, 2.0 * lumaNoise_)) return false;
  // A flat object over part of the region keeps the correlation of the
  // rest; the texture must be kept nearly everywhere.
  return correlation >= kLightCorrelation && textured > 0 &&
         static_cast<double>(kept) >= kLightKept * static_cast<double>(textured);
}

bool ObjectFilter::Continues(const Region& now, const Region& before, double elapsedMs) {
  const double size = std::sqrt(static_cast<double>(std::max(now.samples, before.samples)));
  // Near where it was, or where its motion so far would have brought it.
  const double missed =
      std::min(std::hypot(now.cx - before.cx, now.cy - before.cy),
               std::hypot(now.cx - (before.cx + before.vx * elapsedMs),
                          now.cy - (before.cy + before.vy * elapsedMs)));
  return missed <= kSteadyShare * std::max(1.0, elapsedMs / kSteadyCheckMs) * size;
}

void ObjectFilter::Publish(const ObjectReport& report) {
  std::lock_guard<std::mutex> lock(reportMutex_);
  report_ = report;
}

ObjectFilter::Outcome ObjectFilter::Judge(std::uint32_t now, long long changed, long long need,
                                          long long examined, const std::uint8_t* reference,
                                          const std::uint8_t* current) {
  ObjectReport report;
  report.lumaLimit = limits_.luma;
  report.chromaLimit = limits_.chroma;
  if (learning_ && !Before(now, learnUntil_)) learning_ = false;

  const long long bySize = static_cast<long long>(
      std::ceil(settings_.minRegionPercent / 100.0 * static_cast<double>(examined)));
  const long long least = std::max(1LL, std::min(bySize, need));
  int busy = 0;
  if (changed < least) {
    // Too little changed for any object: the busy areas rest.
    LearnBusy(now, false, busy);
    previous_.clear();
    report.note = learning_ ? "learning" : "";
    Publish(report);
    return Outcome::kNoMotion;
  }
  report.judged = true;
  // A switch to infra-red or back changes the colour of most of the picture.
  // The count may have stopped once it settled the verdict, so the colour
  // is looked at whenever something changed; the reference's is measured
  // now and then (it moves slowly).
  if (settings_.sceneChanges) {
    if (!haveReferenceColour_ || now - referenceColourTime_ >= kNoiseIntervalMs) {
      referenceColour_ = Colourfulness(reference, width_, height_);
      referenceColourTime_ = now;
      haveReferenceColour_ = true;
    }
    const double before = referenceColour_;
    const double after = Colourfulness(current, width_, height_);
    if ((before < kGrey && after > kColourful) || (before > kColourful && after < kGrey)) {
      report.note = "camera change";
      Publish(report);
      return Outcome::kCameraChange;
    }
  }
  Open();
  LearnBusy(now, true, busy);
  report.busySamples = busy;
  Label();

  // Regions by root label.
  std::vector<Region> regions;
  std::vector<int> roots;
  // parent_ is free now: it maps a root label to its region.
  std::fill(parent_.begin(), parent_.end(), -1);
  for (const Run& run : runs_) {
    int& index = parent_[static_cast<size_t>(run.label)];
    if (index < 0) {
      index = static_cast<int>(regions.size());
      roots.push_back(run.label);
      regions.push_back({run.x0, run.row, run.x1 - 1, run.row, 0});
    }
    Region& r = regions[static_cast<size_t>(index)];
    r.left = std::min(r.left, run.x0);
    r.right = std::max(r.right, run.x1 - 1);
    r.top = std::min(r.top, run.row);
    r.bottom = std::max(r.bottom, run.row);
    const long long n = run.x1 - run.x0;
    r.samples += n;
    r.sumX += n * (run.x0 + run.x1 - 1);  // twice the run's centre
    r.sumY += n * run.row;
  }
  std::vector<Region> objects;
  for (size_t i = 0; i < regions.size(); ++i) {
    const Region& r = regions[i];
    if (r.samples < least) continue;
    const double box = static_cast<double>(r.right - r.left + 1) * (r.bottom - r.top + 1);
    if (static_cast<double>(r.samples) < kLeastFill * box) continue;
    if (settings_.sceneChanges && LooksLikeLight(r, roots[i], reference, current)) {
      ++report.lightRegions;
      continue;
    }
    objects.push_back(r);
    Region& o = objects.back();
    o.cx = static_cast<double>(o.sumX) / static_cast<double>(2 * o.samples);
    o.cy = static_cast<double>(o.sumY) / static_cast<double>(o.samples);
  }
  const Region* largest = nullptr;
  for (const Region& r : objects) {
    if (largest == nullptr || r.samples > largest->samples) largest = &r;
  }
  report.regions = static_cast<int>(objects.size());
  if (largest != nullptr) {
    report.largestSamples = static_cast<int>(largest->samples);
    report.largestPercent =
        examined > 0 ? 100.0 * static_cast<double>(largest->samples) / static_cast<double>(examined)
                     : 0.0;
    // Stored rows count from the bottom; the report from the top.
    report.left = largest->left * 2;
    report.right = std::min(largest->right * 2 + 2, width_);
    report.top = std::max(0, height_ - (largest->bottom * 2 + 2));
    report.bottom = height_ - largest->top * 2;
  }

  const double elapsedMs = std::max(1.0, static_cast<double>(now - previousTime_));
  bool coherent = !objects.empty();
  bool erratic = false;
  for (Region& r : objects) {
    // The nearest region of the check before gives the motion that the next
    // check predicts from.
    const Region* nearest = nullptr;
    double best = 0;
    for (const Region& before : previous_) {
      const double d = std::hypot(r.cx - before.cx, r.cy - before.cy);
      if (nearest == nullptr || d < best) {
        nearest = &before;
        best = d;
      }
    }
    if (nearest != nullptr) {
      r.vx = (r.cx - nearest->cx) / elapsedMs;
      r.vy = (r.cy - nearest->cy) / elapsedMs;
    }
  }
  if (coherent && settings_.persistence) {
    coherent = false;
    for (const Region& r : objects) {
      for (const Region& before : previous_) {
        const int margin = std::max(
            kLeastMargin, std::max(before.right - before.left, before.bottom - before.top) / 2);
        if (r.left <= before.right + margin && r.right >= before.left - margin &&
            r.top <= before.bottom + margin && r.bottom >= before.top - margin) {
          if (Continues(r, before, elapsedMs)) {
            coherent = true;
          } else {
            erratic = true;
          }
        }
      }
    }
    if (!coherent && !objects.empty()) report.note = erratic ? "erratic" : "not persistent";
  }
  previous_ = std::move(objects);
  previousTime_ = now;
  if (learning_) {
    report.note = "learning";
    Publish(report);
    return Outcome::kNoMotion;
  }
  report.motion = coherent;
  Publish(report);
  return coherent ? Outcome::kMotion : Outcome::kNoMotion;
}

}  // namespace qmr
