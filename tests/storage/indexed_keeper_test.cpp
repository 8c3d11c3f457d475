// The storage keeper working through the event index: age limits by kind,
// the size and free-space limits (round-the-clock segments first), keep marks
// that survive every limit, and nothing deleted that the index does not own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "../support/temp_folder.h"
#include "base/log_file.h"
#include "base/process.h"
#include "config/ini_file.h"
#include "config/settings.h"
#include "storage/event_index.h"
#include "storage/storage_keeper.h"

namespace qmr {
namespace {

using testing::TempFolder;

constexpr std::int64_t kDay = 86400000;
constexpr std::int64_t kNow = 1800000000000;  // a fixed "now" for the age limits

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

struct IndexedKeeperTest : ::testing::Test {
  void SetUp() override {
    SetApplicationFolder(home.Path());
    LogFile::ResetPath();
    std::filesystem::create_directory(avi);
    std::filesystem::create_directory(pic);
    ASSERT_TRUE(index.Open(home.File(EventIndex::kFileName), {avi, pic}));
  }
  // A finished recording of `kind` with one file of `size` bytes.
  std::int64_t Recording(EventKind kind, const std::string& name, std::int64_t start,
                         std::int64_t end, std::size_t size = 1000) {
    const std::string path = avi + "/" + name;
    testing::WriteWhole(path, std::string(size, 'x'));
    const std::int64_t id = index.RecordingStarted("Gate", kind, path, start);
    EXPECT_TRUE(index.RecordingEnded(id, end, static_cast<std::int64_t>(size)));
    return id;
  }
  std::vector<std::string> Sweep(const StorageLimits& limits, const RetentionRules& rules = {}) {
    std::vector<std::string> names;
    for (const std::string& p :
         StorageKeeper::SweepIndexed(index, {avi, pic, avi + "/"}, limits, rules, kNow)) {
      names.push_back(std::filesystem::path(p).filename());
    }
    return names;
  }

  TempFolder home;
  const std::string avi = home.File("AVI");
  const std::string pic = home.File("PIC");
  EventIndex index;
};

TEST_F(IndexedKeeperTest, AgeLimitsByKind) {
  const auto seg3 =
      Recording(EventKind::Continuous, "seg3", kNow - 3 * kDay - 600000, kNow - 3 * kDay);
  const auto seg1 = Recording(EventKind::Continuous, "seg1", kNow - kDay - 600000, kNow - kDay);
  const auto keptSeg = Recording(EventKind::Continuous, "kept", kNow - 10 * kDay, kNow - 10 * kDay);
  ASSERT_TRUE(index.SetKeep(keptSeg, true));
  const auto motion6 = Recording(EventKind::Motion, "motion6", kNow - 6 * kDay, kNow - 6 * kDay);
  const std::string archive = pic + "/motion6.zip";
  testing::WriteWhole(archive, "zip");
  ASSERT_EQ(index.MotionPeriod("Gate", kNow - 6 * kDay, kNow - 6 * kDay, "", {}, archive, motion6),
            motion6);
  const auto motion4 = Recording(EventKind::Motion, "motion4", kNow - 4 * kDay, kNow - 4 * kDay);
  const auto mark = index.MotionPeriod("Gate", kNow - 7 * kDay, kNow - 7 * kDay, "", {}, "");
  const auto hand = Recording(EventKind::Hand, "hand", kNow - 100 * kDay, kNow - 100 * kDay);
  const auto schedule = Recording(EventKind::Schedule, "sched", kNow - 90 * kDay, kNow - 90 * kDay);

  // No age limit set: today's behaviour, nothing goes.
  EXPECT_TRUE(Sweep({}).empty());

  EXPECT_EQ(Sweep({}, RetentionRules{2, 5}),
            (std::vector<std::string>{"motion6", "motion6.zip", "seg3"}));
  EXPECT_FALSE(Exists(archive));
  for (auto id : {seg3, motion6, mark}) EXPECT_FALSE(index.Get(id)) << id;
  for (auto id : {seg1, keptSeg, motion4, hand, schedule}) EXPECT_TRUE(index.Get(id)) << id;
  const std::string log = testing::ReadWhole(LogFile::Path());
  EXPECT_NE(log.find("Storage keeper deleted " + avi + "/seg3 (1 KB, older than 2 days)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("motion6.zip (0 KB, older than 5 days)"), std::string::npos) << log;
}

// Over the size limit: round-the-clock segments go first, oldest first, then
// the other kinds by age. Kept events, a running recording, files the index
// does not hold and files this process has open all stay.
TEST_F(IndexedKeeperTest, SizeLimitDeletesSegmentsFirstAndOnlyWhatTheIndexOwns) {
  const auto oldHand = Recording(EventKind::Hand, "oldHand", kNow - 50 * kDay, kNow - 50 * kDay);
  const auto kept = Recording(EventKind::Motion, "kept", kNow - 60 * kDay, kNow - 60 * kDay);
  ASSERT_TRUE(index.SetKeep(kept, true));
  const auto segA = Recording(EventKind::Continuous, "segA", kNow - 2 * kDay, kNow - 2 * kDay);
  const auto segB = Recording(EventKind::Continuous, "segB", kNow - kDay, kNow - kDay);
  const auto motion = Recording(EventKind::Motion, "motion", kNow - 40 * kDay, kNow - 40 * kDay);
  const std::string runningPath = avi + "/running";
  testing::WriteWhole(runningPath, std::string(1000, 'r'));
  const auto running =
      index.RecordingStarted("Gate", EventKind::Schedule, runningPath, kNow - 99 * kDay);
  // Own-named but written behind the index's back, and a foreign file.
  const std::string stray = avi + "/Gate 2026-01-01-00-00-00.avi";
  testing::WriteWhole(stray, std::string(1000, 's'));
  testing::WriteWhole(avi + "/holiday.avi", std::string(1000, 'h'));

  // 6000 bytes indexed (the running one counted at its size now); 3500 allowed.
  StorageLimits limits;
  limits.maxBytes = 3500;
  EXPECT_EQ(Sweep(limits), (std::vector<std::string>{"segA", "segB", "oldHand"}));
  for (auto id : {segA, segB, oldHand}) EXPECT_FALSE(index.Get(id));
  for (auto id : {kept, motion, running}) EXPECT_TRUE(index.Get(id));
  EXPECT_TRUE(Exists(stray));
  EXPECT_TRUE(Exists(avi + "/holiday.avi"));
  EXPECT_NE(testing::ReadWhole(LogFile::Path()).find("segA (1 KB, over the size limit)"),
            std::string::npos);

  // A disk that never has room enough: everything unkept and finished goes,
  // and the kept event, the running recording and the rest stay.
  limits.maxBytes = 0;
  limits.minFreeBytes = std::uint64_t{1} << 62;
  EXPECT_EQ(Sweep(limits), (std::vector<std::string>{"motion"}));
  EXPECT_TRUE(Exists(avi + "/kept"));
  EXPECT_TRUE(Exists(runningPath));
  EXPECT_TRUE(Exists(stray));
  EXPECT_EQ(index.EventCount(), 2);
  EXPECT_NE(testing::ReadWhole(LogFile::Path()).find("motion (1 KB, too little free space)"),
            std::string::npos);

  // Every limit at once on kept events alone: nothing.
  limits.maxBytes = 1;
  ASSERT_TRUE(index.RecordingEnded(running, kNow - 98 * kDay, 1000));
  ASSERT_TRUE(index.SetKeep(running, true));
  EXPECT_TRUE(Sweep(limits, RetentionRules{1, 1}).empty());
  EXPECT_EQ(index.EventCount(), 2);
}

TEST_F(IndexedKeeperTest, NothingIsDeletedWithoutAnOpenIndex) {
  Recording(EventKind::Continuous, "seg", kNow - 30 * kDay, kNow - 30 * kDay);
  index.Close();
  StorageLimits limits;
  limits.maxBytes = 1;
  EXPECT_TRUE(Sweep(limits, RetentionRules{1, 1}).empty());
  EXPECT_TRUE(Exists(avi + "/seg"));
  EXPECT_NE(testing::ReadWhole(LogFile::Path()).find("event index is not open"), std::string::npos);
}

TEST(RetentionSettings, MissingKeysMeanNoAgeLimit) {
  IniFile ini;
  Settings s;
  LoadStorageSettings(ini, s);
  EXPECT_EQ(s.continuousDays, 0);
  EXPECT_EQ(s.motionDays, 0);
  ini.SetString(keys::kStorage, "CONTINUOUSDAYS", "14");
  ini.SetString(keys::kStorage, "MOTIONDAYS", "-3");
  LoadStorageSettings(ini, s);
  EXPECT_EQ(s.continuousDays, 14);
  EXPECT_EQ(s.motionDays, 0);
}

}  // namespace
}  // namespace qmr
