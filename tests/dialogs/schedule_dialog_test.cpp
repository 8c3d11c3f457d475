// The record schedule dialog: what it shows, what OK stores in the entry and
// in the camera's section (read back by the settings loader), and the
// refusal of a stop time before the start time.
#include "dialogs/schedule_dialog.h"

#include <wx/checkbox.h>
#include <wx/timectrl.h>

#include <string>

#include "config/schedule_text.h"
#include "dialog_test_support.h"

namespace qmr {
namespace {

using testing::Click;
using testing::Control;
using testing::DialogContext;
using testing::FileValue;
using testing::ReadWhole;
using testing::TempFolder;
using testing::WriteWhole;

constexpr const char* kCamera = "Pattern   NO.1";

// Fixture: a settings file with no camera section, and an entry whose schedule runs Monday to
// Friday from 08:30:00 to 17:15:30 and records video; each test opens a dialog over that entry and
// reads back what OK wrote.
class ScheduleDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ini_ = folder_.File("qmr.ini");
    // The file starts with only a folder section, so any SCHEDULE_ key the tests read under
    // kCamera must have been written by the dialog's OK.
    WriteWhole(ini_, "[FOLDER]\nAVIDIR=/tmp\n");
    ASSERT_TRUE(context_.SettingsFile().Load(ini_));
    entry_.name = kCamera;
    CameraSchedule schedule;
    // Days are indexed from Sunday: index 0 is the Sunday box and the first field of
    // SCHEDULE_DAYS, so this turns on Monday to Friday only.
    schedule.days = {false, true, true, true, true, true, false};
    schedule.startHour = 8;
    schedule.startMinute = 30;
    schedule.stopHour = 17;
    schedule.stopMinute = 15;
    // startSecond is left at its default, which the dialog shows as 08:30:00.
    schedule.stopSecond = 30;
    schedule.recordVideo = true;
    entry_.SetSchedule(schedule);
  }

  // The dialog with its refusals collected instead of shown.
  std::unique_ptr<ScheduleDialog> Open() {
    auto dialog = std::make_unique<ScheduleDialog>(nullptr, context_, entry_);
    // Refusals are pushed into refusals_ instead of shown, so a refused OK click returns at once
    // and the tests can count and read the messages.
    dialog->SetMessageHook([this](const std::string& text) { refusals_.push_back(text); });
    return dialog;
  }

  // The picker is found by its window name, such as START_TIME or PERIOD4_STOP.
  static void SetTime(wxDialog& dialog, const char* picker, int h, int m, int s) {
    Control<wxTimePickerCtrl>(&dialog, picker)->SetTime(h, m, s);
  }

  TempFolder folder_;
  DialogContext context_{folder_.File("no-peers")};
  CameraEntry entry_;
  std::string ini_;
  std::vector<std::string> refusals_;
};

TEST_F(ScheduleDialogTest, ShowsTheEntrysSchedule) {
  auto dialog = Open();
  EXPECT_EQ(dialog->GetTitle(), wxString("Schedule for ") + kCamera);
  EXPECT_FALSE(Control<wxCheckBox>(dialog.get(), "Sunday")->GetValue());
  EXPECT_TRUE(Control<wxCheckBox>(dialog.get(), "Monday")->GetValue());
  EXPECT_TRUE(Control<wxCheckBox>(dialog.get(), "Friday")->GetValue());
  EXPECT_FALSE(Control<wxCheckBox>(dialog.get(), "Saturday")->GetValue());
  EXPECT_FALSE(Control<wxCheckBox>(dialog.get(), "DETECT")->GetValue());
  int h = -1, m = -1, s = -1;
  ASSERT_TRUE(Control<wxTimePickerCtrl>(dialog.get(), "START_TIME")->GetTime(&h, &m, &s));
  // The three fields are packed into one number so a single check covers them: 8:30:00 gives
  // 8*10000 + 30*100 + 0 = 83000.
  EXPECT_EQ(h * 10000 + m * 100 + s, 83000);
  ASSERT_TRUE(Control<wxTimePickerCtrl>(dialog.get(), "STOP_TIME")->GetTime(&h, &m, &s));
  EXPECT_EQ(h * 10000 + m * 100 + s, 171530);
  // The dialog's own ids, not the stock wx ids, must name the trigger, OK and Cancel buttons.
  for (int id : {ScheduleDialog::kIdTrigger, ScheduleDialog::kIdOk, ScheduleDialog::kIdCancel}) {
    EXPECT_NE(dialog->FindWindow(id), nullptr) << id;
  }
}

// 22:00 to 06:00 is refused with the message and nothing is stored, so
// Cancel afterwards leaves entry and file as they were; equal times pass.
TEST_F(ScheduleDialogTest, RefusesStopBeforeStartAndAcceptsEqualTimes) {
  // The file's bytes are kept so the test can show that a refused OK followed by Cancel wrote
  // nothing.
  const std::string before = ReadWhole(ini_);
  {
    auto dialog = Open();
    Control<wxCheckBox>(dialog.get(), "Sunday")->SetValue(true);
    SetTime(*dialog, "START_TIME", 22, 0, 0);
    SetTime(*dialog, "STOP_TIME", 6, 0, 0);
    // Clearing the return code first means a later wxID_OK can only come from an OK that was
    // accepted.
    dialog->SetReturnCode(0);
    Click(*dialog, ScheduleDialog::kIdOk);
    ASSERT_EQ(refusals_.size(), 1u);
    EXPECT_EQ(refusals_[0], "The time to stop must after the time to start!");
    EXPECT_NE(dialog->GetReturnCode(), wxID_OK);
    Click(*dialog, ScheduleDialog::kIdCancel);
    EXPECT_EQ(dialog->GetReturnCode(), wxID_CANCEL);
  }
  // The Sunday box ticked in the refused dialog did not reach the entry, and the start hour is
  // still 8.
  EXPECT_FALSE(entry_.GetSchedule().days[0]);
  EXPECT_EQ(entry_.GetSchedule().startHour, 8);
  EXPECT_FALSE(context_.SettingsFile().Modified());
  EXPECT_EQ(ReadWhole(ini_), before);

  // refusals_ is not cleared between the two dialogs, so a count still at 1 shows that equal start
  // and stop times raise no refusal.
  auto dialog = Open();
  SetTime(*dialog, "START_TIME", 22, 0, 0);
  SetTime(*dialog, "STOP_TIME", 22, 0, 0);
  Click(*dialog, ScheduleDialog::kIdOk);
  EXPECT_TRUE(refusals_.size() == 1u);
  EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
  EXPECT_EQ(FileValue(ini_, kCamera, "SCHEDULE_TIME"), "22:00:00,22:00:00");
  // A checked box is stored as 1; Sunday's box was ticked only in the cancelled dialog, so it
  // stays 0.
  EXPECT_EQ(FileValue(ini_, kCamera, "SCHEDULE_DAYS"), "0,1,1,1,1,1,0");
  // The DETECT box was left unchecked, so 0 is stored here and recordVideo stays true.
  EXPECT_EQ(FileValue(ini_, kCamera, "SCHEDULE_DETECT"), "0");
  const CameraSchedule stored = entry_.GetSchedule();
  EXPECT_EQ(stored.startHour, 22);
  EXPECT_EQ(stored.stopHour, 22);
  EXPECT_EQ(stored.stopMinute, 0);
  EXPECT_TRUE(stored.recordVideo);
}

// No day and detect only; what is written reads back through the loader
// into the same schedule.
TEST_F(ScheduleDialogTest, NoDaysAndDetectOnlyRoundTrip) {
  auto dialog = Open();
  // Sunday and Saturday are already off, so clearing these five leaves no day at all.
  for (const char* day : {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday"}) {
    Control<wxCheckBox>(dialog.get(), day)->SetValue(false);
  }
  // Ticking DETECT stores 1 and clears recordVideo in the entry.
  Control<wxCheckBox>(dialog.get(), "DETECT")->SetValue(true);
  SetTime(*dialog, "START_TIME", 7, 5, 9);
  Click(*dialog, ScheduleDialog::kIdOk);
  EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
  EXPECT_EQ(FileValue(ini_, kCamera, "SCHEDULE_DAYS"), "0,0,0,0,0,0,0");
  // Only the start time was changed; the stop time keeps its 17:15:30.
  EXPECT_EQ(FileValue(ini_, kCamera, "SCHEDULE_TIME"), "07:05:09,17:15:30");
  EXPECT_EQ(FileValue(ini_, kCamera, "SCHEDULE_DETECT"), "1");
  EXPECT_FALSE(entry_.GetSchedule().recordVideo);

  IniFile reread;
  ASSERT_TRUE(reread.Load(ini_));
  CameraEntry loaded;
  loaded.name = kCamera;
  // The seed has every day on, so matching the entry afterwards proves the loader replaced each
  // day from the file.
  CameraSchedule seed;
  seed.days.fill(true);
  loaded.SetSchedule(seed);
  LoadCameraSchedule(reread, loaded);
  const CameraSchedule a = loaded.GetSchedule(), b = entry_.GetSchedule();
  EXPECT_EQ(a.days, b.days);
  EXPECT_EQ(std::tie(a.startHour, a.startMinute, a.startSecond, a.stopHour, a.stopMinute,
                     a.stopSecond, a.recordVideo),
            std::tie(b.startHour, b.startMinute, b.startSecond, b.stopHour, b.stopMinute,
                     b.stopSecond, b.recordVideo));
}

// A schedule made now stops at its end; one stored before the choice
// existed shows it off and, saved unchanged, keeps running on.
TEST_F(ScheduleDialogTest, StopAtTheEndIsOnForNewSchedulesOnly) {
  {
    auto dialog = Open();
    // The schedule set in SetUp never chose stopAtEnd, yet the box shows off; OK turns that into
    // an explicit false.
    EXPECT_FALSE(Control<wxCheckBox>(dialog.get(), "STOP_AT_END")->GetValue());
    Click(*dialog, ScheduleDialog::kIdOk);
    EXPECT_EQ(FileValue(ini_, kCamera, "SCHEDULE_STOP"), "0");
    EXPECT_EQ(entry_.GetSchedule().stopAtEnd, std::optional<bool>(false));
  }
  // A default schedule counts as new, so the box opens checked and OK stores 1.
  entry_.SetSchedule(CameraSchedule{});  // never scheduled
  {
    auto dialog = Open();
    EXPECT_TRUE(Control<wxCheckBox>(dialog.get(), "STOP_AT_END")->GetValue());
    Control<wxCheckBox>(dialog.get(), "Monday")->SetValue(true);
    Click(*dialog, ScheduleDialog::kIdOk);
    EXPECT_EQ(FileValue(ini_, kCamera, "SCHEDULE_STOP"), "1");
    EXPECT_EQ(entry_.GetSchedule().stopAtEnd, std::optional<bool>(true));
  }
  // An explicit false is shown as off, just like the unset choice above.
  CameraSchedule chosenOff;
  chosenOff.stopAtEnd = false;
  entry_.SetSchedule(chosenOff);
  auto dialog = Open();
  EXPECT_FALSE(Control<wxCheckBox>(dialog.get(), "STOP_AT_END")->GetValue());
}

TEST_F(ScheduleDialogTest, MorePeriodsAreCheckedStoredAndReadBack) {
  CameraSchedule s = entry_.GetSchedule();
  // The first three periods fill rows PERIOD2 to PERIOD4 in order; the fourth has no row.
  s.morePeriods = {SchedulePeriod{12, 0, 0, 12, 30, 0}, SchedulePeriod{1, 0, 0, 2, 0, 0},
                   SchedulePeriod{3, 0, 0, 4, 0, 0}, SchedulePeriod{22, 0, 0, 23, 0, 0}};
  entry_.SetSchedule(s);
  auto dialog = Open();
  EXPECT_TRUE(Control<wxCheckBox>(dialog.get(), "PERIOD2")->GetValue());
  int h = -1, m = -1, sec = -1;
  ASSERT_TRUE(Control<wxTimePickerCtrl>(dialog.get(), "PERIOD2_STOP")->GetTime(&h, &m, &sec));
  // Row PERIOD2 shows the first extra period's stop, 12:30, packed as 12*100 + 30 = 1230.
  EXPECT_EQ(h * 100 + m, 1230);

  // An unchecked row drops its period, here 01:00 to 02:00, from what OK stores.
  Control<wxCheckBox>(dialog.get(), "PERIOD3")->SetValue(false);
  SetTime(*dialog, "PERIOD4_START", 15, 0, 0);
  SetTime(*dialog, "PERIOD4_STOP", 14, 0, 0);
  dialog->SetReturnCode(0);
  Click(*dialog, ScheduleDialog::kIdOk);
  ASSERT_EQ(refusals_.size(), 1u);
  // A period whose stop is before its start is refused with the same message as the main times.
  EXPECT_EQ(refusals_[0], ScheduleDialog::kStopBeforeStart);
  EXPECT_NE(dialog->GetReturnCode(), wxID_OK);
  // After the refusal the entry still holds all four periods.
  EXPECT_EQ(entry_.GetSchedule().morePeriods.size(), 4u);

  SetTime(*dialog, "PERIOD4_STOP", 16, 45, 0);
  Click(*dialog, ScheduleDialog::kIdOk);
  EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
  // The period beyond the rows was kept as it was.
  EXPECT_EQ(FileValue(ini_, kCamera, "SCHEDULE_MORE"),
            "12:00:00,12:30:00;15:00:00,16:45:00;22:00:00,23:00:00");
  IniFile reread;
  ASSERT_TRUE(reread.Load(ini_));
  CameraEntry loaded;
  loaded.name = kCamera;
  LoadCameraSchedule(reread, loaded);
  // Periods are compared through their stored text, so both sides read
  // 12:00:00,12:30:00;15:00:00,16:45:00;22:00:00,23:00:00.
  EXPECT_EQ(SchedulePeriodsText(loaded.GetSchedule().morePeriods),
            SchedulePeriodsText(entry_.GetSchedule().morePeriods));
}

// A hand-edited file may hold times no clock shows; the dialog opens on the
// nearest real time and OK stores a valid one.
TEST_F(ScheduleDialogTest, ImpossibleStoredTimesAreShownClamped) {
  CameraSchedule odd = entry_.GetSchedule();
  // Each field is clamped on its own into the clock's range: hour 99 becomes 23, minute 99 becomes
  // 59, second -1 becomes 0 and second 99 becomes 59.
  odd.startHour = 99;
  odd.startMinute = 99;
  odd.startSecond = -1;
  odd.stopHour = 99;
  odd.stopMinute = 99;
  odd.stopSecond = 99;
  entry_.SetSchedule(odd);
  auto dialog = Open();
  Click(*dialog, ScheduleDialog::kIdOk);
  EXPECT_EQ(dialog->GetReturnCode(), wxID_OK);
  EXPECT_EQ(FileValue(ini_, kCamera, "SCHEDULE_TIME"), "23:59:00,23:59:59");
}

}  // namespace
}  // namespace qmr
