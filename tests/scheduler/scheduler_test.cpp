#include "scheduler/scheduler.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "base/log_file.h"

#include "config/ini_file.h"
#include "config/schedule_text.h"
#include "config/settings.h"

namespace qmr {
namespace {

SystemTime At(int dayOfWeek, int hour, int minute, int second, int ms = 0) {
  SystemTime t;
  t.year = 2026;
  t.month = 12;
  t.day = 7 + dayOfWeek;
  t.dayOfWeek = static_cast<std::uint16_t>(dayOfWeek);
  t.hour = static_cast<std::uint16_t>(hour);
  t.minute = static_cast<std::uint16_t>(minute);
  t.second = static_cast<std::uint16_t>(second);
  t.milliseconds = static_cast<std::uint16_t>(ms);
  return t;
}

CameraSchedule Weekdays(int startHour, int stopHour, bool record = true) {
  CameraSchedule s;
  for (int d = 1; d <= 5; ++d) s.days[d] = true;
  s.startHour = startHour;
  s.stopHour = stopHour;
  s.recordVideo = record;
  return s;
}

// Keeps the state the main frame would keep: which cameras have a running
// window and what each records or detects.
class FakeTarget : public ScheduleTarget {
 public:
  struct Camera {
    bool open = false, recording = false, detecting = false;
    int opens = 0, recordStarts = 0, detectStarts = 0, recordStops = 0, detectStops = 0;
  };
  void PostTransferTick() override { ++ticks; }
  bool EnsureCameraOpen(int index) override {
    Camera& c = cameras[index];
    if (!c.open && openWorks) {
      c.open = true;
      ++c.opens;
    }
    return c.open;
  }
  bool IsRecording(int index) override { return cameras[index].recording; }
  bool StartRecording(int index) override {
    ++cameras[index].recordStarts;
    cameras[index].recording = recordWorks;
    return recordWorks;
  }
  bool IsDetecting(int index) override { return cameras[index].detecting; }
  bool StartDetecting(int index) override {
    ++cameras[index].detectStarts;
    cameras[index].detecting = true;
    return true;
  }
  bool StopScheduledRecording(int index) override {
    ++cameras[index].recordStops;
    cameras[index].recording = false;
    return true;
  }
  bool StopScheduledDetecting(int index) override {
    ++cameras[index].detectStops;
    cameras[index].detecting = false;
    return true;
  }
  std::atomic<int> ticks{0};
  bool openWorks = true;
  bool recordWorks = true;
  std::map<int, Camera> cameras;
};

struct SchedulerFixture : ::testing::Test {
  void Add(const CameraSchedule& s) {
    cameras.push_back(std::make_unique<CameraEntry>());
    cameras.back()->SetSchedule(s);
  }
  Scheduler Make() {
    return Scheduler(cameras, target, [this] { return now; });
  }
  std::vector<std::unique_ptr<CameraEntry>> cameras;
  FakeTarget target;
  SystemTime now;
};

TEST(ScheduleDueTest, PeriodBoundsAndDays) {
  CameraSchedule s = Weekdays(8, 17);
  EXPECT_FALSE(ScheduleDue(s, At(1, 7, 59, 59, 900)));
  EXPECT_TRUE(ScheduleDue(s, At(1, 8, 0, 0, 0)));
  EXPECT_TRUE(ScheduleDue(s, At(1, 16, 59, 59, 999)));
  EXPECT_FALSE(ScheduleDue(s, At(1, 17, 0, 0, 0)));  // stop is outside the period
  EXPECT_FALSE(ScheduleDue(s, At(0, 12, 0, 0)));     // Sunday flag off
  EXPECT_FALSE(ScheduleDue(s, At(6, 12, 0, 0)));     // Saturday flag off

  CameraSchedule empty = Weekdays(8, 8);
  for (int sec : {0, 1, 59}) EXPECT_FALSE(ScheduleDue(empty, At(1, 8, 0, sec)));
  CameraSchedule reversed = Weekdays(17, 8);
  EXPECT_FALSE(ScheduleDue(reversed, At(1, 12, 0, 0)));

  CameraSchedule noDays = Weekdays(0, 23);
  noDays.days.fill(false);
  noDays.stopMinute = 59;
  noDays.stopSecond = 59;
  for (int d = 0; d < 7; ++d) EXPECT_FALSE(ScheduleDue(noDays, At(d, 12, 0, 0)));
  // A malformed day of week never indexes past the flags.
  EXPECT_FALSE(ScheduleDue(Weekdays(0, 23), At(7, 12, 0, 0)));
}

TEST(ScheduleDueTest, TickIntervalSurvivesCounterWrap) {
  EXPECT_FALSE(TickIntervalPassed(0xFFFFFF00u, 0x00000010u, 500));  // 272 ms
  EXPECT_TRUE(TickIntervalPassed(0xFFFFFF00u, 0x00000100u, 500));   // 512 ms
  EXPECT_TRUE(TickIntervalPassed(1000, 1500, 500));
  EXPECT_FALSE(TickIntervalPassed(1000, 1499, 500));
}

TEST_F(SchedulerFixture, OpensAtStartAndKeepsRecordingThroughThePeriod) {
  Add(Weekdays(8, 9));
  Add(CameraSchedule{});  // never scheduled
  Scheduler scheduler = Make();

  now = At(1, 7, 59, 59, 900);
  scheduler.Tick();
  EXPECT_EQ(target.ticks, 1);
  EXPECT_FALSE(target.cameras[0].open);

  now = At(1, 8, 0, 0, 0);
  scheduler.Tick();
  EXPECT_TRUE(target.cameras[0].open);
  EXPECT_TRUE(target.cameras[0].recording);
  EXPECT_EQ(target.cameras[0].recordStarts, 1);
  EXPECT_FALSE(target.cameras[1].open);

  // The user stops the recording: the next tick starts it again.
  target.cameras[0].recording = false;
  now = At(1, 8, 30, 0, 500);
  scheduler.Tick();
  EXPECT_TRUE(target.cameras[0].recording);
  EXPECT_EQ(target.cameras[0].recordStarts, 2);

  // After the stop time nothing is switched off; at the next day's start a
  // camera that still records is left alone.
  now = At(1, 10, 0, 0);
  scheduler.Tick();
  now = At(2, 8, 0, 0);
  scheduler.Tick();
  EXPECT_TRUE(target.cameras[0].recording);
  EXPECT_EQ(target.cameras[0].recordStarts, 2);
  EXPECT_EQ(target.cameras[0].opens, 1);
  EXPECT_EQ(target.ticks, 5);
}

// A recording that cannot start (a full disk) is tried again at the very
// next tick, and starts there once it can; the log hears of the run of
// failures once, and once of its end, for every run.
TEST_F(SchedulerFixture, FailedRecordingStartIsTriedAtTheNextTick) {
  char folder[] = "/tmp/qmr-scheduler-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  SetApplicationFolder(folder);
  LogFile::ResetPath();
  Add(Weekdays(8, 9));
  cameras[0]->name = "Gate   NO.1";
  Scheduler scheduler = Make();
  now = At(3, 8, 15, 0);
  target.recordWorks = false;
  for (int i = 0; i < 5; ++i) scheduler.Tick();
  EXPECT_EQ(target.cameras[0].recordStarts, 5);
  EXPECT_FALSE(target.cameras[0].recording);
  target.recordWorks = true;
  scheduler.Tick();
  EXPECT_TRUE(target.cameras[0].recording);
  EXPECT_EQ(target.cameras[0].recordStarts, 6);
  scheduler.Tick();
  EXPECT_EQ(target.cameras[0].recordStarts, 6);
  EXPECT_EQ(target.ticks, 7);
  // A second run of failures is told again.
  target.cameras[0].recording = false;
  target.recordWorks = false;
  scheduler.Tick();
  scheduler.Tick();

  std::string log;
  if (FILE* f = std::fopen(LogFile::Path().c_str(), "rb")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) log.append(buffer, n);
    std::fclose(f);
  }
  auto count = [&](const std::string& what) {
    int n = 0;
    for (auto at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Gate   NO.1 could not start"), 2) << log;
  EXPECT_EQ(count("Gate   NO.1 started after 5 failed tries"), 1) << log;
  std::filesystem::remove_all(folder);
}

TEST_F(SchedulerFixture, DetectOnlyScheduleAndFailedOpenRetries) {
  Add(Weekdays(8, 9, /*record=*/false));
  Scheduler scheduler = Make();
  now = At(3, 8, 15, 0);

  target.openWorks = false;
  scheduler.Tick();
  EXPECT_EQ(target.cameras[0].detectStarts, 0);

  target.openWorks = true;  // tried again at the next tick
  scheduler.Tick();
  scheduler.Tick();
  EXPECT_TRUE(target.cameras[0].detecting);
  EXPECT_EQ(target.cameras[0].detectStarts, 1);
  EXPECT_EQ(target.cameras[0].recordStarts, 0);
}

// A 10:10 to 10:11 slot that stops at its end: the first tick at or after
// 10:11:00 stops its recording; the same slot stored without the choice
// records on, and a recording the user began before the slot is left alone.
TEST_F(SchedulerFixture, PeriodThatEndsStopsWhatItStarted) {
  CameraSchedule slot = Weekdays(10, 10);
  slot.startMinute = 10;
  slot.stopMinute = 11;
  slot.stopAtEnd = true;
  Add(slot);  // 0: stops at the end
  CameraSchedule stored = slot;
  stored.stopAtEnd.reset();
  Add(stored);  // 1: stored before the choice existed
  Add(slot);    // 2: already recording by hand when the slot begins
  CameraSchedule detect = slot;
  detect.recordVideo = false;
  Add(detect);  // 3: detection only
  Scheduler scheduler = Make();
  target.cameras[2].open = target.cameras[2].recording = true;

  now = At(1, 10, 10, 0);
  scheduler.Tick();
  now = At(1, 10, 10, 59, 900);
  scheduler.Tick();
  for (int i : {0, 1, 2}) EXPECT_TRUE(target.cameras[i].recording) << i;
  EXPECT_TRUE(target.cameras[3].detecting);
  EXPECT_EQ(target.cameras[0].recordStops, 0);

  now = At(1, 10, 11, 0, 0);
  scheduler.Tick();
  EXPECT_FALSE(target.cameras[0].recording);
  EXPECT_EQ(target.cameras[0].recordStops, 1);
  EXPECT_FALSE(target.cameras[3].detecting);
  EXPECT_TRUE(target.cameras[1].recording);
  EXPECT_TRUE(target.cameras[2].recording);
  EXPECT_EQ(target.cameras[2].recordStops, 0);

  // Later ticks stop nothing more, not even a recording started by hand.
  target.cameras[0].recording = true;
  now = At(1, 10, 11, 49);
  scheduler.Tick();
  EXPECT_TRUE(target.cameras[0].recording);
  EXPECT_TRUE(target.cameras[1].recording);
  EXPECT_EQ(target.cameras[0].recordStops, 1);
  EXPECT_EQ(target.cameras[1].recordStops, 0);
}

TEST_F(SchedulerFixture, SeveralPeriodsADay) {
  CameraSchedule s = Weekdays(8, 9);
  s.morePeriods = {SchedulePeriod{13, 0, 0, 14, 30, 0}, SchedulePeriod{9, 0, 0, 10, 0, 0},
                   SchedulePeriod{20, 0, 0, 20, 0, 0}};
  s.stopAtEnd = true;
  EXPECT_TRUE(ScheduleDue(s, At(1, 13, 30, 0)));
  EXPECT_FALSE(ScheduleDue(s, At(1, 14, 30, 0)));
  EXPECT_FALSE(ScheduleDue(s, At(1, 20, 0, 0)));   // an empty period
  EXPECT_FALSE(ScheduleDue(s, At(0, 13, 30, 0)));  // the days hold for every period

  Add(s);
  Scheduler scheduler = Make();
  for (auto t : {At(1, 8, 30, 0), At(1, 9, 0, 0), At(1, 9, 59, 59), At(1, 10, 0, 0),
                 At(1, 12, 0, 0), At(1, 13, 0, 0), At(1, 14, 30, 0)}) {
    now = t;
    scheduler.Tick();
  }
  // 8 to 10 runs on without a break; 13:00 starts again; 14:30 stops.
  EXPECT_EQ(target.cameras[0].recordStarts, 2);
  EXPECT_EQ(target.cameras[0].recordStops, 2);
  EXPECT_FALSE(target.cameras[0].recording);
}

TEST(ScheduleKeys, StopAndMorePeriodsAreReadBackAndMissingKeysChangeNothing) {
  IniFile ini;
  ini.SetString("Old   NO.1", "SCHEDULE_DAYS", "0,1,1,1,1,1,0");
  ini.SetString("Old   NO.1", "SCHEDULE_TIME", "10:10:00,10:11:00");
  ini.SetString("New   NO.1", "SCHEDULE_STOP", "1");
  ini.SetString("New   NO.1", "SCHEDULE_MORE", "13:00:00,14:30:00; 07:05:09,07:06:00;junk;1:2:3");
  ini.SetString("Off   NO.1", "SCHEDULE_STOP", "0");
  auto load = [&](const char* name) {
    CameraEntry camera;
    camera.name = name;
    LoadCameraSchedule(ini, camera);
    return camera.GetSchedule();
  };
  const CameraSchedule old = load("Old   NO.1");
  EXPECT_FALSE(old.stopAtEnd.has_value());
  EXPECT_TRUE(old.morePeriods.empty());
  const CameraSchedule fresh = load("New   NO.1");
  EXPECT_EQ(fresh.stopAtEnd, std::optional<bool>(true));
  ASSERT_EQ(fresh.morePeriods.size(), 2u);
  EXPECT_EQ(SchedulePeriodsText(fresh.morePeriods), "13:00:00,14:30:00;07:05:09,07:06:00");
  EXPECT_EQ(load("Off   NO.1").stopAtEnd, std::optional<bool>(false));
  EXPECT_TRUE(ParseSchedulePeriods("").empty());
  EXPECT_TRUE(ParseSchedulePeriods("10:00:00,11:00:00x").empty());
}

TEST_F(SchedulerFixture, ThreadTicksUntilStopFlag) {
  Scheduler scheduler = Make();
  StopFlag = 0;
  ThreadHandle handle{0};
  ASSERT_TRUE(StartThread(&Scheduler::ThreadMain, &scheduler, handle));
  for (int i = 0; i < 1000 && target.ticks < 2; ++i) SleepMs(10);
  EXPECT_GE(target.ticks, 2);
  StopFlag = 1;
  EXPECT_TRUE(WaitForThreadEnd(handle, 10000, "scheduler"));
  StopFlag = 0;
}

}  // namespace
}  // namespace qmr
