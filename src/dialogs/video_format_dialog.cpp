/*
 * Edits one camera's capture size, frame rate, time-stamp display and round-the-clock recording
 * options. Size, rate and stamp changes go to the live capture device as soon as they are made.
 * The constructor builds the controls, then Fill records the device's current format, stamp and
 * colour as the opening state and lists each readable capability size. The settings file seeds the
 * continuous-recording controls. ChooseSize, ChangeFrameRate, ShowTimeStamp, ChooseColour and
 * RestoreDefaultFormat change the device and set changed_, while the three continuous controls
 * only set continuousChanged_. Confirm writes whichever group is flagged, and CancelChanges puts
 * back the opening state Fill recorded.
 */
#include "dialogs/video_format_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/colordlg.h>
#include <wx/dcmemory.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cstdio>

#include "base/app_context.h"
#include "camera/camera_frame.h"
#include "capture/camera_entry.h"
#include "capture/capture_device.h"
#include "config/camera_settings.h"
#include "config/ini_file.h"
#include "dialogs/dialog_support.h"
#include "station/camera.h"

namespace qmr {

namespace {

// Converts between the settings' Rgb triple and wxColour channel by channel.
wxColour ToColour(const Rgb& c) { return wxColour(c.red, c.green, c.blue); }
Rgb ToRgb(const wxColour& c) { return Rgb{c.Red(), c.Green(), c.Blue()}; }

}  // namespace

VideoFormatDialog::VideoFormatDialog(CameraFrame& camera)
    : wxDialog(&camera, wxID_ANY, "Video format"), camera_(camera) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(new wxStaticText(this, wxID_ANY, "Pixiel format: 24 bit per pixiel, RGB format"), 0,
           wxALL, 6);

  auto* grid = new wxFlexGridSizer(2, wxSize(6, 6));
  grid->Add(new wxStaticText(this, wxID_ANY, "Image size: "), 0, wxALIGN_CENTER_VERTICAL);
  sizeChoice_ = new wxChoice(this, wxID_ANY);
  grid->Add(sizeChoice_, 1, wxEXPAND);
  grid->Add(new wxStaticText(this, wxID_ANY, "Device driver sample rate(frames per second): "), 0,
            wxALIGN_CENTER_VERTICAL);
  // The spin starts at 0..100; SetRateRange narrows it to the selected size's rates once Fill or a
  // size choice picks one.
  rateSpin_ = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                             wxSP_ARROW_KEYS, 0, 100, 0);
  grid->Add(rateSpin_, 1, wxEXPAND);
  top->Add(grid, 0, wxALL | wxEXPAND, 6);

  stampBox_ = new wxCheckBox(this, wxID_ANY, "Show time stamp on the preview window");
  top->Add(stampBox_, 0, wxALL, 6);
  auto* colourRow = new wxBoxSizer(wxHORIZONTAL);
  colourRow->Add(new wxStaticText(this, wxID_ANY, "Choose the display color of the time stamp"), 0,
                 wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  // The button has no label; ShowColour paints a colour swatch bitmap onto it.
  colourButton_ = new wxButton(this, kIdColour, wxEmptyString, wxDefaultPosition, wxSize(48, -1));
  colourRow->Add(colourButton_, 0);
  top->Add(colourRow, 0, wxALL, 6);

  // Round-the-clock recording of this camera, in segments.
  auto* continuousRow = new wxBoxSizer(wxHORIZONTAL);
  continuousBox_ = new wxCheckBox(this, wxID_ANY, "Record round the clock, in files of");
  continuousRow->Add(continuousBox_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  // Segment length is limited to 1..1440 minutes, that is at most 24 hours per file.
  segmentSpin_ = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxSP_ARROW_KEYS, 1, 1440, CameraSettings::kDefaultSegmentMinutes);
  continuousRow->Add(segmentSpin_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  continuousRow->Add(new wxStaticText(this, wxID_ANY, "minutes"), 0, wxALIGN_CENTER_VERTICAL);
  top->Add(continuousRow, 0, wxLEFT | wxRIGHT | wxTOP, 6);
  motionFilesBox_ =
      new wxCheckBox(this, wxID_ANY, "Also make separate motion recordings while recording round the clock");
  top->Add(motionFilesBox_, 0, wxALL, 6);

  AddDefaultOkCancelRow(this, top, kIdDefault);
  SetSizerAndFit(top);

  // Fill runs before any handler is bound, so nothing it sets can reach the device-changing
  // operations.
  Fill();

  {
    // The continuous options come from the camera's section in the settings file, not from the
    // device. They are set before their handlers are bound, so loading them does not mark
    // continuousChanged_.
    const CameraSettings stored =
        CameraSettings::Read(camera_.Context().SettingsFile(), camera_.Entry().name);
    continuousBox_->SetValue(stored.continuous);
    segmentSpin_->SetValue(stored.segmentMinutes);
    motionFilesBox_->SetValue(stored.motionFiles);
  }
  // Edits to any of the three continuous controls only raise the flag; Confirm writes them and
  // applies them to the camera.
  auto continuousEdited = [this](wxCommandEvent&) { continuousChanged_ = true; };
  continuousBox_->Bind(wxEVT_CHECKBOX, continuousEdited);
  motionFilesBox_->Bind(wxEVT_CHECKBOX, continuousEdited);
  segmentSpin_->Bind(wxEVT_SPINCTRL, continuousEdited);
  sizeChoice_->Bind(wxEVT_CHOICE, &VideoFormatDialog::OnChoice, this);
  rateSpin_->Bind(wxEVT_SPINCTRL, &VideoFormatDialog::OnSpin, this);
  stampBox_->Bind(wxEVT_CHECKBOX, &VideoFormatDialog::OnCheck, this);
  // Buttons are bound on the dialog by ID, so their command events reach these handlers by
  // bubbling up from the button row.
  Bind(wxEVT_BUTTON, &VideoFormatDialog::OnColour, this, kIdColour);
  Bind(wxEVT_BUTTON, &VideoFormatDialog::OnDefault, this, kIdDefault);
  Bind(wxEVT_BUTTON, &VideoFormatDialog::OnOk, this, wxID_OK);
  Bind(wxEVT_BUTTON, &VideoFormatDialog::OnCancel, this, wxID_CANCEL);
}

void VideoFormatDialog::Fill() {
  // ready_ stays false while the controls are filled, so ChangeFrameRate ignores any rate change
  // this causes.
  ready_ = false;
  CaptureDevice& device = *camera_.Device();
  PreviewRenderer& preview = device.Preview();
  openingShowStamp_ = preview.ShowTimeStamp();
  stampBox_->SetValue(openingShowStamp_);
  openingColour_ = preview.TextColour();
  ShowColour(ToColour(openingColour_));
  // Reading the opening state is not a change, so CancelChanges right after opening does nothing.
  changed_ = false;

  // The current format is read even without a size list, so that OK never
  // stores a size the camera was not using.
  int rate = 0;
  // If the format cannot be read, haveOpeningFormat_ stays false: no size is preselected and
  // CancelChanges restores no format.
  if (device.GetFormat(working_, rate)) {
    rateSpin_->SetValue(rate);
    openingFormat_ = working_;
    openingRate_ = rate;
    haveOpeningFormat_ = true;
  }
  int count = 0, size = 0;
  // Capabilities that cannot be read are skipped, so sizes_ indices match the choice's entries but
  // not necessarily the device's capability indices.
  if (device.GetCapabilityCount(count, size)) {
    for (int i = 0; i < count; ++i) {
      VideoCapability capability;
      if (!device.GetCapability(i, capability)) continue;
      SizeEntry entry{capability.inputWidth, capability.inputHeight, capability.maxFrameRate,
                      capability.minFrameRate};
      char label[48];
      // With the space flag, 640 by 480 gives the label "640 X  480".
      std::snprintf(label, sizeof label, "%d X % d", entry.width, entry.height);
      sizes_.push_back(entry);
      sizeChoice_->Append(label);
      // The size matching the current format is selected and sets the rate range; with duplicate
      // sizes the last match wins.
      if (haveOpeningFormat_ && entry.width == working_.width && entry.height == working_.height) {
        SetRateRange(entry);
        sizeChoice_->SetSelection(static_cast<int>(sizes_.size()) - 1);
      }
    }
  }
  ready_ = true;
}

// Read-back accessors for the current state of the controls.
int VideoFormatDialog::SelectedSize() const { return sizeChoice_->GetSelection(); }
wxString VideoFormatDialog::SizeLabel(int index) const { return sizeChoice_->GetString(index); }
int VideoFormatDialog::FrameRate() const { return rateSpin_->GetValue(); }
int VideoFormatDialog::FrameRateMin() const { return rateSpin_->GetMin(); }
int VideoFormatDialog::FrameRateMax() const { return rateSpin_->GetMax(); }

// Example: minRate 5 and maxRate 30 give 5..30, while minRate 30 and maxRate 5 give 30..30.
void VideoFormatDialog::SetRateRange(const SizeEntry& entry) {
  rateSpin_->SetRange(entry.minRate, std::max(entry.minRate, entry.maxRate));
}

// Keeps the colour for Confirm and for the colour dialog's starting value, then paints a 32 by 14
// swatch of it. The memory DC is scoped so the bitmap is released from it before SetBitmap.
void VideoFormatDialog::ShowColour(const wxColour& colour) {
  colour_ = colour;
  wxBitmap face(32, 14);
  {
    wxMemoryDC dc(face);
    dc.SetBackground(wxBrush(colour));
    dc.Clear();
  }
  colourButton_->SetBitmap(face);
}

// The device restarts only if it was running before, and the title is resynced whether or not
// SetFormat succeeded. The callers in this file ignore the returned result.
bool VideoFormatDialog::ApplyFormat(int rate) {
  CaptureDevice& device = *camera_.Device();
  const bool wasRunning = device.IsRunning();
  device.Stop();
  const bool set = device.SetFormat(&working_, rate);
  if (wasRunning) device.Start();
  camera_.SyncTitle();
  return set;
}

void VideoFormatDialog::ChooseSize(int index) {
  // Out-of-range indices, including wxNOT_FOUND, are ignored.
  if (index < 0 || index >= static_cast<int>(sizes_.size())) return;
  // A caller other than OnChoice may pass an index the choice does not show yet, so the selection
  // is synced.
  if (sizeChoice_->GetSelection() != index) sizeChoice_->SetSelection(index);
  const SizeEntry& entry = sizes_[index];
  working_.width = entry.width;
  working_.height = entry.height;
  // sizeImage counts 3 bytes per pixel, computed as uint32; 1920 by 1080 gives 6220800.
  working_.sizeImage = static_cast<std::uint32_t>(entry.width) * entry.height * 3;
  // The rate moves into what the new size allows before the format is set.
  const int rate =
      std::clamp(rateSpin_->GetValue(), entry.minRate, std::max(entry.minRate, entry.maxRate));
  // Example: with the spin at 60 and a size offering 5..30, rate becomes 30. The clamp uses the
  // same bounds the range is then set to.
  SetRateRange(entry);
  rateSpin_->SetValue(rate);
  ApplyFormat(rate);
  // changed_ is set even if the device rejected the format.
  changed_ = true;
}

void VideoFormatDialog::ChangeFrameRate(int rate) {
  // Ignored while Fill is running.
  if (!ready_) return;
  if (rateSpin_->GetValue() != rate) rateSpin_->SetValue(rate);
  const int index = sizeChoice_->GetSelection();
  // With no size selected, because there is no capability list or no match, the rate is only shown
  // and never sent to the device.
  if (index == wxNOT_FOUND || index >= static_cast<int>(sizes_.size())) return;
  const SizeEntry& entry = sizes_[index];
  // working_ is rebuilt from the selected entry, so the format sent always matches the choice.
  working_.width = entry.width;
  working_.height = entry.height;
  working_.sizeImage = static_cast<std::uint32_t>(entry.width) * entry.height * 3;
  // The spin's value is applied rather than the argument, so the device gets whatever the spin
  // holds after SetValue.
  ApplyFormat(rateSpin_->GetValue());
  changed_ = true;
}

// Applied to the preview at once; Confirm saves it and CancelChanges reverts it.
void VideoFormatDialog::ShowTimeStamp(bool on) {
  stampBox_->SetValue(on);
  camera_.Device()->Preview().SetShowTimeStamp(on);
  changed_ = true;
}

// Like ShowTimeStamp, but for the stamp's text colour.
void VideoFormatDialog::ChooseColour(const wxColour& colour) {
  ShowColour(colour);
  camera_.Device()->Preview().SetTextColour(ToRgb(colour));
  changed_ = true;
}

// Selects the first entry of the given size and narrows the rate range to it. With no match, the
// selection and range stay as they were; working_ and the device are not touched.
void VideoFormatDialog::SelectMatching(int width, int height) {
  for (size_t i = 0; i < sizes_.size(); ++i) {
    if (sizes_[i].width == width && sizes_[i].height == height) {
      sizeChoice_->SetSelection(static_cast<int>(i));
      SetRateRange(sizes_[i]);
      return;
    }
  }
}

void VideoFormatDialog::RestoreDefaultFormat() {
  CaptureDevice& device = *camera_.Device();
  const bool wasRunning = device.IsRunning();
  device.Stop();
  // The source's own default size and rate (rate 0), not the spin's value.
  const bool set = device.SetFormat(nullptr, 0);
  if (wasRunning) device.Start();
  camera_.SyncTitle();
  // If the device rejects its default, nothing is marked changed and the controls keep their
  // values.
  if (!set) return;
  changed_ = true;
  BitmapInfoHeader header;
  int rate = 0;
  // If the new format cannot be read back, changed_ stays set but working_ and the controls keep
  // the previous size.
  if (!device.GetFormat(header, rate)) return;
  // OK must store the format now in use, not the one chosen before.
  working_ = header;
  SelectMatching(header.width, header.height);
  // The device's reported rate is shown so that Confirm stores it.
  if (rate != rateSpin_->GetValue()) rateSpin_->SetValue(rate);
}

// Sets the three continuous controls directly and flags them for Confirm, as the bound edit
// handler would.
void VideoFormatDialog::SetContinuous(bool on, int minutes, bool motionFiles) {
  continuousBox_->SetValue(on);
  segmentSpin_->SetValue(minutes);
  motionFilesBox_->SetValue(motionFiles);
  continuousChanged_ = true;
}

// The two groups are saved independently: each writes and saves the settings file only when its
// own flag is set.
void VideoFormatDialog::Confirm() {
  if (continuousChanged_) {
    IniFile& ini = camera_.Context().SettingsFile();
    CameraSettings::WriteContinuous(ini, camera_.Entry().name, continuousBox_->GetValue(),
                                    segmentSpin_->GetValue(), motionFilesBox_->GetValue());
    ini.Save();
    // Starts, restarts or stops the camera's segments at once.
    camera_.GetCamera().ApplyContinuous();
  }
  if (changed_) {
    IniFile& ini = camera_.Context().SettingsFile();
    const std::string& section = camera_.Entry().name;
    // Visibility and colour are written from the checkbox and colour_, not read back from the
    // preview.
    CameraSettings::WriteTimeStamp(ini, section, stampBox_->GetValue(), colour_.Red(),
                                   colour_.Green(), colour_.Blue());
    // The format is written only with a positive width and rate and a nonzero height of either
    // sign. For example, rate 0 (the spin's initial value when no format was read) skips the
    // format while the stamp is still saved.
    if (working_.width > 0 && working_.height != 0 && rateSpin_->GetValue() > 0) {
      CameraSettings::WriteFormat(ini, section, working_.width, working_.height,
                                  rateSpin_->GetValue());
    }
    ini.Save();
  }
}

// The continuous options need no undo here, since they reach the camera only through Confirm.
void VideoFormatDialog::CancelChanges() {
  if (!changed_) return;
  PreviewRenderer& preview = camera_.Device()->Preview();
  // Whenever anything changed, stamp and colour return to the opening values.
  preview.SetShowTimeStamp(openingShowStamp_);
  preview.SetTextColour(openingColour_);
  if (haveOpeningFormat_) {
    // working_ returns to the opening format so a later Confirm cannot store the discarded one.
    working_ = openingFormat_;
    // Restarting the device would end a running recording: only a format or
    // rate that really changed is put back.
    BitmapInfoHeader current;
    int rate = 0;
    // A failed read-back counts as different, so the opening format is applied again.
    const bool same = camera_.Device()->GetFormat(current, rate) &&
                      current.width == openingFormat_.width &&
                      current.height == openingFormat_.height && rate == openingRate_;
    if (!same) ApplyFormat(openingRate_);
  }
  changed_ = false;
}

// The handlers pass the control's current value to the operations above.
void VideoFormatDialog::OnChoice(wxCommandEvent&) { ChooseSize(sizeChoice_->GetSelection()); }

void VideoFormatDialog::OnSpin(wxCommandEvent&) { ChangeFrameRate(rateSpin_->GetValue()); }

void VideoFormatDialog::OnCheck(wxCommandEvent&) { ShowTimeStamp(stampBox_->GetValue()); }

// The colour dialog opens at the current colour; if it is cancelled, nothing changes.
void VideoFormatDialog::OnColour(wxCommandEvent&) {
  wxColourData data;
  data.SetColour(colour_);
  wxColourDialog dialog(this, &data);
  if (dialog.ShowModal() == wxID_OK) ChooseColour(dialog.GetColourData().GetColour());
}

void VideoFormatDialog::OnDefault(wxCommandEvent&) { RestoreDefaultFormat(); }

// OK saves before ending the modal loop; Cancel reverts before ending it.
void VideoFormatDialog::OnOk(wxCommandEvent&) {
  Confirm();
  EndModal(wxID_OK);
}

void VideoFormatDialog::OnCancel(wxCommandEvent&) {
  CancelChanges();
  EndModal(wxID_CANCEL);
}

}  // namespace qmr
