/*
 * Converts the SCHEDULE_MORE text to and from a list of periods, and applies the two later
 * schedule keys on top of a schedule already read from the older keys. SchedulePeriodsText writes
 * fields zero-padded to two digits and joined by ";", which is the form ParseSchedulePeriods
 * reads. LoadScheduleExtras only overwrites a field when its key is present in the section.
 */
#include "config/schedule_text.h"

#include <cstdio>
#include <sstream>

#include "config/ini_file.h"

namespace qmr {

std::vector<SchedulePeriod> ParseSchedulePeriods(const std::string& text) {
  std::vector<SchedulePeriod> periods;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ';')) {
    SchedulePeriod p;
    // end catches any seventh non-space character. "08:00:00,09:00:00 x" scans 7 fields and is
    // dropped. "8:00,9:00" scans fewer than 6 and is dropped too.
    char end = 0;
    // Exactly six fields and nothing after them.
    if (std::sscanf(item.c_str(), " %2d:%2d:%2d,%2d:%2d:%2d %c", &p.startHour, &p.startMinute,
                    &p.startSecond, &p.stopHour, &p.stopMinute, &p.stopSecond, &end) == 6) {
      periods.push_back(p);
    }
  }
  return periods;
}

std::string SchedulePeriodsText(const std::vector<SchedulePeriod>& periods) {
  std::string text;
  for (const SchedulePeriod& p : periods) {
    char item[64];
    std::snprintf(item, sizeof item, "%02d:%02d:%02d,%02d:%02d:%02d", p.startHour, p.startMinute,
                  p.startSecond, p.stopHour, p.stopMinute, p.stopSecond);
    // The separator goes only between items, so a single period gives "08:00:00,09:00:00" with no
    // ";".
    if (!text.empty()) text += ';';
    text += item;
  }
  return text;
}

void LoadScheduleExtras(const IniFile& ini, const std::string& section, CameraSchedule& schedule) {
  int stop = 0;
  // A present key of 0 clears stopAtEnd and any other value sets it. An absent key leaves the
  // value from the older keys.
  if (ini.GetInt(section, "SCHEDULE_STOP", 0, stop)) schedule.stopAtEnd = stop != 0;
  std::string more;
  if (ini.GetString(section, "SCHEDULE_MORE", "", more)) {
    // A present value that is empty, or wholly malformed, replaces the list with an empty one.
    schedule.morePeriods = ParseSchedulePeriods(more);
  }
}

}  // namespace qmr
