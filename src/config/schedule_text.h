// The settings keys of a schedule added after the first three: whether a
// period switches off what it started when it ends (SCHEDULE_STOP, 1 or 0)
// and the further periods of the same days (SCHEDULE_MORE,
// "HH:MM:SS,HH:MM:SS" per period, joined by ";"). A missing key leaves the
// schedule as the older keys made it.
#pragma once

#include <string>
#include <vector>

#include "capture/camera_entry.h"

namespace qmr {

class IniFile;

// Periods of the SCHEDULE_MORE text; malformed ones are left out.
std::vector<SchedulePeriod> ParseSchedulePeriods(const std::string& text);
std::string SchedulePeriodsText(const std::vector<SchedulePeriod>& periods);

// Reads SCHEDULE_STOP and SCHEDULE_MORE of the section into schedule.
void LoadScheduleExtras(const IniFile& ini, const std::string& section, CameraSchedule& schedule);

}  // namespace qmr
