#include "scheduler/scheduler.h"

#include <algorithm>

#include "base/log_file.h"

namespace qmr {

namespace {

int SecondOfDay(int hour, int minute, int second) { return hour * 3600 + minute * 60 + second; }

}  // namespace

bool ScheduleDue(const CameraSchedule& schedule, const SystemTime& now) {
  if (now.dayOfWeek > 6 || !schedule.days[now.dayOfWeek]) return false;
  // Start and stop are today's instants at now's milliseconds, so comparing
  // whole seconds of the day gives the same answer.
  const int current = SecondOfDay(now.hour, now.minute, now.second);
  auto holds = [current](const SchedulePeriod& p) {
    const int start = SecondOfDay(p.startHour, p.startMinute, p.startSecond);
    const int stop = SecondOfDay(p.stopHour, p.stopMinute, p.stopSecond);
    return start <= current && current < stop;
  };
  if (holds(SchedulePeriod{schedule.startHour, schedule.startMinute, schedule.startSecond,
                           schedule.stopHour, schedule.stopMinute, schedule.stopSecond})) {
    return true;
  }
  return std::any_of(schedule.morePeriods.begin(), schedule.morePeriods.end(), holds);
}

Scheduler::Scheduler(const std::vector<std::unique_ptr<CameraEntry>>& cameras,
                     ScheduleTarget& target, Clock clock)
    : cameras_(cameras), target_(target), clock_(std::move(clock)) {}

void Scheduler::Tick() {
  target_.PostTransferTick();
  const SystemTime now = clock_();
  for (std::size_t i = 0;; ++i) {
    if (StopFlag.load() != 0) return;
    CameraSchedule schedule;
    std::string name;
    {
      // The list may grow meanwhile (cameras added while the program runs).
      std::unique_lock<std::mutex> lock;
      if (listLock_ != nullptr) lock = std::unique_lock<std::mutex>(*listLock_);
      if (i >= cameras_.size()) break;
      schedule = cameras_[i]->GetSchedule();
      name = cameras_[i]->name;
    }
    const int index = static_cast<int>(i);
    // Sized by the index in hand: the list itself is read under its lock.
    if (failures_.size() <= i) {
      failures_.resize(i + 1, 0);
      startedRecording_.resize(i + 1, false);
      startedDetecting_.resize(i + 1, false);
    }
    if (!ScheduleDue(schedule, now)) {
      // A schedule that stops at the end of its period switches off what it
      // started; a schedule without that choice leaves it running until the
      // user stops it.
      if (schedule.stopAtEnd.value_or(false)) {
        if (startedRecording_[i] && target_.IsRecording(index)) {
          target_.StopScheduledRecording(index);
        }
        if (startedDetecting_[i] && target_.IsDetecting(index)) {
          target_.StopScheduledDetecting(index);
        }
      }
      startedRecording_[i] = false;
      startedDetecting_[i] = false;
      continue;
    }
    if (!target_.EnsureCameraOpen(index)) continue;
    if (schedule.recordVideo) {
      if (!target_.IsRecording(index)) {
        // Tried at every tick until it starts: a full disk that the storage
        // keeper clears loses no more than half a second of the period.
        const bool started = target_.StartRecording(index);
        if (started) startedRecording_[i] = true;
        if (!started && failures_[i]++ == 0) {
          LogFile::Write("The scheduled recording of camera " + name +
                         " could not start; it is tried again twice a second");
        } else if (started && failures_[i] > 0) {
          LogFile::Writef("The scheduled recording of camera %s started after %u failed tries",
                          name.c_str(), failures_[i]);
          failures_[i] = 0;
        }
      }
    } else {
      if (!target_.IsDetecting(index) && target_.StartDetecting(index)) startedDetecting_[i] = true;
    }
  }
}

void Scheduler::Run() {
  std::uint32_t last = TickCount();
  while (StopFlag.load() == 0) {
    const std::uint32_t now = TickCount();
    if (TickIntervalPassed(last, now, kTickIntervalMs)) {
      last = now;
      Tick();
    }
    // Waking only to find the tick not yet due costs more than the tick.
    const std::uint32_t due =
        kTickIntervalMs - std::min<std::uint32_t>(kTickIntervalMs, TickCount() - last);
    SleepMs(static_cast<int>(std::clamp<std::uint32_t>(due, 1, kSleepMs)));
  }
}

void Scheduler::ThreadMain(void* scheduler) { static_cast<Scheduler*>(scheduler)->Run(); }

}  // namespace qmr
