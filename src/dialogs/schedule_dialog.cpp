/*
 * Edits one camera's weekly schedule, taken from CameraEntry::GetSchedule. The schedule covers the
 * start days, the main start and stop times, whether the period only detects, whether the stop
 * time ends the recording, and up to kMorePeriodRows further periods. Apply checks every period in
 * use before writing anything. It then stores each part under its own key in the camera's settings
 * section, hands the whole schedule to the entry and saves the file. OK closes only when Apply
 * succeeds, and refusals go through messageHook_, which tests may replace.
 */
#include "dialogs/schedule_dialog.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/timectrl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/resource_images.h"
#include "base/app_context.h"
#include "capture/camera_entry.h"
#include "config/ini_file.h"
#include "config/schedule_text.h"
#include "dialogs/dialog_support.h"
#include "dialogs/motion_trigger_dialog.h"

namespace qmr {

namespace {

// Indexed the same way as CameraSchedule::days, Sunday first. The names also serve as the window
// names of the day checkboxes.
constexpr const char* kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};

// The file may hold any two-digit numbers; the picker accepts only a real
// time of day.
void SetPicker(wxTimePickerCtrl* picker, int hour, int minute, int second) {
  // Out-of-range stored values are pinned to the nearest valid one, e.g. 25:61:99 shows as
  // 23:59:59.
  picker->SetTime(std::clamp(hour, 0, 23), std::clamp(minute, 0, 59), std::clamp(second, 0, 59));
}

wxTimePickerCtrl* MakePicker(wxWindow* parent, const char* name) {
  return new wxTimePickerCtrl(parent, wxID_ANY, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize,
                              wxTP_DEFAULT, wxDefaultValidator, name);
}

}  // namespace

ScheduleDialog::ScheduleDialog(wxWindow* parent, AppContext& context, CameraEntry& entry)
    : wxDialog(parent, wxID_ANY, wxString("Schedule for ") + wxString::FromUTF8(entry.name)),
      context_(context),
      entry_(entry) {
  const CameraSchedule schedule = entry_.GetSchedule();
  auto* top = new wxBoxSizer(wxVERTICAL);

  top->Add(
      new wxStaticBitmap(this, wxID_ANY, LoadToolBitmap("tool_schedule", GetBackgroundColour())), 0,
      wxALL, 8);

  auto* startBox = new wxStaticBoxSizer(wxVERTICAL, this, "Start video recording on");
  // Four columns, with 4 pixels between rows and 6 between columns, so the seven days take two
  // rows and the last cell stays empty.
  auto* dayGrid = new wxGridSizer(4, 4, 6);
  for (int i = 0; i < 7; ++i) {
    days_[i] = new wxCheckBox(startBox->GetStaticBox(), wxID_ANY, kDayNames[i], wxDefaultPosition,
                              wxDefaultSize, 0, wxDefaultValidator, kDayNames[i]);
    days_[i]->SetValue(schedule.days[i]);
    dayGrid->Add(days_[i]);
  }
  startBox->Add(dayGrid, 0, wxALL, 4);
  auto* startRow = new wxBoxSizer(wxHORIZONTAL);
  startRow->Add(new wxStaticText(startBox->GetStaticBox(), wxID_ANY, "time: "), 0,
                wxALIGN_CENTER_VERTICAL);
  start_ = MakePicker(startBox->GetStaticBox(), "START_TIME");
  SetPicker(start_, schedule.startHour, schedule.startMinute, schedule.startSecond);
  startRow->Add(start_);
  startBox->Add(startRow, 0, wxALL, 4);
  top->Add(startBox, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

  auto* detectRow = new wxBoxSizer(wxHORIZONTAL);
  detect_ = new wxCheckBox(this, wxID_ANY,
                           "Do not record immediately, just detect motion and trigger events",
                           wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "DETECT");
  // The checkbox reads as the inverse of recordVideo: checked means detect only.
  detect_->SetValue(!schedule.recordVideo);
  detectRow->Add(detect_, 1, wxALIGN_CENTER_VERTICAL);
  detectRow->Add(new wxBitmapButton(this, kIdTrigger, LoadResourceBitmap("menu_trigger")), 0,
                 wxLEFT, 6);
  top->Add(detectRow, 0, wxEXPAND | wxALL, 8);

  auto* stopBox = new wxStaticBoxSizer(wxVERTICAL, this, "Stop video recording on");
  auto* stopRow = new wxBoxSizer(wxHORIZONTAL);
  stopRow->Add(new wxStaticText(stopBox->GetStaticBox(), wxID_ANY, "time: "), 0,
               wxALIGN_CENTER_VERTICAL);
  stop_ = MakePicker(stopBox->GetStaticBox(), "STOP_TIME");
  SetPicker(stop_, schedule.stopHour, schedule.stopMinute, schedule.stopSecond);
  stopRow->Add(stop_);
  stopBox->Add(stopRow, 0, wxALL, 4);
  // A schedule made from now on stops at its end; one stored before the
  // choice existed shows it off, as it has always run on.
  const bool anyDay =
      std::find(schedule.days.begin(), schedule.days.end(), true) != schedule.days.end();
  stopAtEnd_ =
      new wxCheckBox(stopBox->GetStaticBox(), wxID_ANY, "Stop the recording at the stop time",
                     wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "STOP_AT_END");
  // A stored choice always wins. Without one, a schedule with no day ticked shows the option on,
  // and one with days already ticked shows it off. For example, no key and Monday ticked gives
  // unchecked.
  stopAtEnd_->SetValue(schedule.stopAtEnd.value_or(!anyDay));
  stopBox->Add(stopAtEnd_, 0, wxALL, 4);
  top->Add(stopBox, 0, wxEXPAND | wxLEFT | wxRIGHT, 8);

  auto* moreBox = new wxStaticBoxSizer(wxVERTICAL, this, "More periods on the same days");
  for (int r = 0; r < kMorePeriodRows; ++r) {
    // The rows are named PERIOD2 onward because the main start and stop times above are the first
    // period.
    const std::string name = "PERIOD" + std::to_string(r + 2);
    PeriodRow& row = more_[r];
    auto* line = new wxBoxSizer(wxHORIZONTAL);
    row.use = new wxCheckBox(moreBox->GetStaticBox(), wxID_ANY, "from ", wxDefaultPosition,
                             wxDefaultSize, 0, wxDefaultValidator, name);
    row.start = MakePicker(moreBox->GetStaticBox(), (name + "_START").c_str());
    row.stop = MakePicker(moreBox->GetStaticBox(), (name + "_STOP").c_str());
    SchedulePeriod period;
    // A row beyond the stored periods shows a default-constructed period's times, unticked.
    if (r < static_cast<int>(schedule.morePeriods.size())) period = schedule.morePeriods[r];
    row.use->SetValue(r < static_cast<int>(schedule.morePeriods.size()));
    SetPicker(row.start, period.startHour, period.startMinute, period.startSecond);
    SetPicker(row.stop, period.stopHour, period.stopMinute, period.stopSecond);
    line->Add(row.use, 0, wxALIGN_CENTER_VERTICAL);
    line->Add(row.start);
    line->Add(new wxStaticText(moreBox->GetStaticBox(), wxID_ANY, " to "), 0,
              wxALIGN_CENTER_VERTICAL);
    line->Add(row.stop);
    moreBox->Add(line, 0, wxALL, 2);
  }
  top->Add(moreBox, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);

  AddOkCancelRow(this, top, kIdOk, kIdCancel, wxALL);
  SetSizerAndFit(top);
  CentreOnParent();

  // The default way to report a refusal, a warning box owned by this dialog. SetMessageHook
  // replaces it.
  messageHook_ = [this](const std::string& text) {
    wxMessageBox(wxString::FromUTF8(text), GetTitle(), wxOK | wxICON_WARNING, this);
  };

  Bind(wxEVT_BUTTON, &ScheduleDialog::OnTrigger, this, kIdTrigger);
  Bind(wxEVT_BUTTON, &ScheduleDialog::OnOk, this, kIdOk);
  Bind(wxEVT_BUTTON, &ScheduleDialog::OnCancel, this, kIdCancel);
}

bool ScheduleDialog::Apply() {
  CameraSchedule schedule = entry_.GetSchedule();

  // The times are checked before anything is stored, so that a refusal
  // followed by Cancel leaves the entry and the file as they were.
  int startH = 0, startM = 0, startS = 0, stopH = 0, stopM = 0, stopS = 0;
  // If either picker holds no valid time, the times are neither compared nor stored, and
  // SCHEDULE_TIME keeps its old value. The && means stop_ is not read when start_ fails.
  const bool timesValid =
      start_->GetTime(&startH, &startM, &startS) && stop_->GetTime(&stopH, &stopM, &stopS);
  if (timesValid) {
    // Both pickers hold the same date, so their times of day decide.
    const int startSeconds = (startH * 60 + startM) * 60 + startS;
    const int stopSeconds = (stopH * 60 + stopM) * 60 + stopS;
    if (stopSeconds < startSeconds) {
      if (messageHook_) messageHook_(kStopBeforeStart);
      return false;
    }
  }
  // The further periods in use, checked the same way; the stored ones
  // beyond the rows are kept as they are.
  std::vector<SchedulePeriod> more;
  for (const PeriodRow& row : more_) {
    if (!row.use->GetValue()) continue;
    SchedulePeriod p;
    if (!row.start->GetTime(&p.startHour, &p.startMinute, &p.startSecond) ||
        !row.stop->GetTime(&p.stopHour, &p.stopMinute, &p.stopSecond)) {
      // A ticked row whose picker holds no valid time is dropped silently, not refused.
      continue;
    }
    if ((p.stopHour * 60 + p.stopMinute) * 60 + p.stopSecond <
        (p.startHour * 60 + p.startMinute) * 60 + p.startSecond) {
      if (messageHook_) messageHook_(kStopBeforeStart);
      return false;
    }
    more.push_back(p);
  }
  // With five stored periods, the three rows replace the first three, and stored periods 4 and 5
  // follow them unchanged.
  for (std::size_t i = kMorePeriodRows; i < schedule.morePeriods.size(); ++i) {
    more.push_back(schedule.morePeriods[i]);
  }

  IniFile& ini = context_.SettingsFile();
  const std::string& section = entry_.name;

  std::string daysText;
  for (int i = 0; i < 7; ++i) {
    schedule.days[i] = days_[i]->GetValue();
    if (i > 0) daysText += ',';
    // Ticking Monday and Friday gives "0,1,0,0,0,1,0".
    daysText += schedule.days[i] ? '1' : '0';
  }
  ini.SetString(section, "SCHEDULE_DAYS", daysText);

  if (timesValid) {
    schedule.startHour = startH;
    schedule.startMinute = startM;
    schedule.startSecond = startS;
    schedule.stopHour = stopH;
    schedule.stopMinute = stopM;
    schedule.stopSecond = stopS;
    // The pickers only return real times of day, so the six two-digit fields take 17 characters
    // plus the terminator.
    char timeText[64];
    std::snprintf(timeText, sizeof(timeText), "%02d:%02d:%02d,%02d:%02d:%02d", startH, startM,
                  startS, stopH, stopM, stopS);
    ini.SetString(section, "SCHEDULE_TIME", timeText);
  }

  const bool detectOnly = detect_->GetValue();
  schedule.recordVideo = !detectOnly;
  // Stored as 1 for detect only and 0 for recording.
  ini.SetInt(section, "SCHEDULE_DETECT", detectOnly ? 1 : 0);

  schedule.stopAtEnd = stopAtEnd_->GetValue();
  // Written as a number, so the schedule read back later always has an explicit value and no
  // longer falls back on the day-based default.
  ini.SetInt(section, "SCHEDULE_STOP", *schedule.stopAtEnd ? 1 : 0);
  schedule.morePeriods = more;
  ini.SetString(section, "SCHEDULE_MORE", SchedulePeriodsText(more));

  // The entry is updated before the file is saved, and the result of Save is not checked.
  entry_.SetSchedule(schedule);
  ini.Save();
  return true;
}

void ScheduleDialog::OnTrigger(wxCommandEvent&) {
  MotionTriggerDialog dialog(this, context_);
  dialog.ShowModal();
}

void ScheduleDialog::OnOk(wxCommandEvent&) {
  // On a refusal the dialog stays open with the user's edits in place.
  if (Apply()) FinishDialog(this, wxID_OK);
}

void ScheduleDialog::OnCancel(wxCommandEvent&) { FinishDialog(this, wxID_CANCEL); }

}  // namespace qmr
