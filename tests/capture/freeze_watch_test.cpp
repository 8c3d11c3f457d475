// A picture that stops changing: the watch's own rules, and a capture
// device over a source whose pictures are byte for byte the same, which it
// asks to reconnect once per limit, while a camera with a changing time
// stamp (a small block in a corner) is left alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_device.h"
#include "capture/freeze_watch.h"

namespace qmr {
namespace {

constexpr int kWidth = 160, kHeight = 120, kRow = kWidth * 3;

// A picture with a small "time stamp" block whose value is tick.
std::vector<std::uint8_t> Picture(int tick) {
  std::vector<std::uint8_t> p(static_cast<std::size_t>(kRow) * kHeight);
  for (std::size_t i = 0; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(i * 7);
  for (int y = 2; y < 12; ++y) {
    for (int x = 150 * 3; x < 158 * 3; ++x) p[static_cast<std::size_t>(y) * kRow + x] = tick & 0xFF;
  }
  return p;
}

TEST(FreezeWatch, ReportsTheSamePictureOncePerLimit) {
  FreezeWatch watch(1000);
  const std::vector<std::uint8_t> still = Picture(0);
  std::int64_t reports = 0;
  for (std::int64_t t = 0; t <= 3500; t += 100) {
    if (watch.Frozen(still.data(), kRow, kHeight, kRow, t)) {
      ++reports;
      EXPECT_EQ(t % 1000, 0) << "reported at " << t;
    }
  }
  EXPECT_EQ(reports, 3);  // at 1, 2 and 3 s

  // A time stamp that changes every second keeps the camera alive, and so
  // does any single byte of a sampled row.
  FreezeWatch live(1000);
  for (std::int64_t t = 0; t <= 5000; t += 100) {
    const std::vector<std::uint8_t> p = Picture(static_cast<int>(t / 1000));
    EXPECT_FALSE(live.Frozen(p.data(), kRow, kHeight, kRow, t)) << t;
  }
  std::vector<std::uint8_t> changed = still;
  changed[static_cast<std::size_t>(FreezeWatch::kRowStep) * kRow + kRow - 1] ^= 1;
  EXPECT_NE(FreezeWatch::Checksum(still.data(), kRow, kHeight, kRow),
            FreezeWatch::Checksum(changed.data(), kRow, kHeight, kRow));
  // The same bytes as another size are another picture.
  EXPECT_NE(FreezeWatch::Checksum(still.data(), kRow, kHeight, kRow),
            FreezeWatch::Checksum(still.data(), kRow / 2, kHeight * 2, kRow / 2));

  // Reset (a reconnection) starts the time again; a limit of 0 watches nothing.
  FreezeWatch reset(1000);
  EXPECT_FALSE(reset.Frozen(still.data(), kRow, kHeight, kRow, 0));
  reset.Reset();
  EXPECT_FALSE(reset.Frozen(still.data(), kRow, kHeight, kRow, 900));
  EXPECT_FALSE(reset.Frozen(still.data(), kRow, kHeight, kRow, 1500));
  EXPECT_TRUE(reset.Frozen(still.data(), kRow, kHeight, kRow, 1900));
  FreezeWatch off(0);
  EXPECT_FALSE(off.Frozen(still.data(), kRow, kHeight, kRow, 0));
  EXPECT_FALSE(off.Frozen(still.data(), kRow, kHeight, kRow, 100000));
}

// A live camera double at 50 pictures a second: byte-identical pictures
// (stamped false) or with a changing time stamp. Asked to reconnect, it
// reports the loss and the return as a stream source does.
class LiveDouble : public FrameSource {
 public:
  explicit LiveDouble(bool stamped) : stamped_(stamped) {}
  bool Open() override { return true; }
  std::string DeviceName() const override { return "Double"; }
  bool Start(SampleSink& sink) override {
    stop_ = false;
    thread_ = std::thread([this, &sink] {
      for (int i = 0; !stop_.load(); ++i) {
        if (reconnect_.exchange(false)) {
          sink.OnSourceLost(Reason());
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          sink.OnSourceBack();
        }
        const std::vector<std::uint8_t> p = Picture(stamped_ ? i / 10 : 0);
        sink.OnSample(p.data(), kWidth, kHeight, kRow);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    return true;
  }
  void Stop() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void Close() override { Stop(); }
  bool GetFormat(int& w, int& h, int& r) override {
    w = kWidth;
    h = kHeight;
    r = 50;
    return true;
  }
  bool SetFormat(int, int, int) override { return true; }
  int CapabilityCount() override { return 0; }
  bool GetCapability(int, VideoCapability&) override { return false; }
  bool GetPropertyRange(int, PropertyRange&) override { return false; }
  bool GetProperty(int, long&, long&) override { return false; }
  bool SetProperty(int, long, long) override { return false; }
  bool RequestReconnect(const std::string& reason) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      reasons_.push_back(reason);
    }
    reconnect_ = true;
    return true;
  }
  std::vector<std::string> Reasons() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reasons_;
  }
  std::string Reason() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reasons_.empty() ? std::string() : reasons_.back();
  }

 private:
  const bool stamped_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> reconnect_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> reasons_;
  std::thread thread_;
};

TEST(FreezeWatch, AFrozenCameraIsReconnectedAndALiveOneIsNot) {
  for (const bool stamped : {false, true}) {
    SCOPED_TRACE(stamped ? "time stamp changes" : "frozen");
    auto owned = std::make_unique<LiveDouble>(stamped);
    LiveDouble* source = owned.get();
    CaptureDevice device;
    ASSERT_TRUE(device.Open(std::move(owned)));
    device.SetFreezeLimit(400);
    std::atomic<int> lost{0}, back{0};
    device.SetConnectionListener([&](bool up, const std::string&) { ++(up ? back : lost); });
    ASSERT_TRUE(device.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(device.Stop());
    const std::vector<std::string> reasons = source->Reasons();
    if (stamped) {
      EXPECT_TRUE(reasons.empty()) << reasons.front();
      EXPECT_EQ(lost.load(), 0);
      continue;
    }
    // About every 0.45 s (the limit, the double's reconnection, and the
    // watch starting over after it): at least twice in 1.5 s, never at
    // every picture.
    EXPECT_GE(reasons.size(), 2u);
    EXPECT_LE(reasons.size(), 4u);
    ASSERT_FALSE(reasons.empty());
    EXPECT_EQ(reasons.front(), "the picture has not changed for 1 s");
    EXPECT_EQ(lost.load(), static_cast<int>(reasons.size()));
    EXPECT_GE(back.load(), lost.load() - 1);
  }
}

}  // namespace
}  // namespace qmr
