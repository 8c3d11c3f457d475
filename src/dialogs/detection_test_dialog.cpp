/*
 * Shows the result of replaying motion detection over a recording: a summary line, then a list
 * with a thumbnail, start, end and length for each period, and beside it a larger picture with the
 * reason for the selected period. Run takes a snapshot of the settings, runs ReplayDetection while
 * a cancellable progress window pulses, and returns null after an error box, or a new dialog that
 * has not been shown yet. PeriodImage turns a period's packed RGB bytes into an image, and Fitted
 * letterboxes that image for both the thumbnails and the large picture.
 */
#include "dialogs/detection_test_dialog.h"

#include <wx/button.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>
#include <wx/progdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/app_context.h"
#include "config/settings.h"

namespace qmr {

namespace {

constexpr int kThumbWidth = 120;
constexpr int kThumbHeight = 68;
constexpr int kPictureWidth = kReplayPictureWidth;

// Falls back to a black thumbnail-sized image when a size is not positive or the buffer is short;
// a 4 x 2 period needs at least 24 bytes.
wxImage PeriodImage(const ReplayPeriod& period) {
  if (period.width <= 0 || period.height <= 0 ||
      period.rgb.size() < static_cast<size_t>(period.width) * period.height * 3) {
    return wxImage(kThumbWidth, kThumbHeight, true);
  }
  wxImage image(period.width, period.height);
  // Copies exactly width * height * 3 bytes; any extra bytes in rgb are ignored.
  std::memcpy(image.GetData(), period.rgb.data(), static_cast<size_t>(period.width) *
                                                      period.height * 3);
  return image;
}

// The image scaled to fit w x h, centred on a black w x h picture.
wxBitmap Fitted(const wxImage& image, int w, int h) {
  // The smaller ratio keeps the whole image inside; 1920 x 1080 into 120 x 68 gives min(0.0625,
  // 0.063) = 0.0625, so 120 x 67 pasted at offset (0, 0).
  const double scale = std::min(static_cast<double>(w) / image.GetWidth(),
                                static_cast<double>(h) / image.GetHeight());
  // At least one pixel on each side, so a very long, thin image still scales to something valid.
  const int sw = std::max(1, static_cast<int>(image.GetWidth() * scale));
  const int sh = std::max(1, static_cast<int>(image.GetHeight() * scale));
  wxImage out(w, h, true);
  out.Paste(image.Scale(sw, sh, wxIMAGE_QUALITY_HIGH), (w - sw) / 2, (h - sh) / 2);
  return wxBitmap(out);
}

}  // namespace

std::string DetectionTestDialog::TimeText(double seconds) {
  // The negated test also turns NaN into zero.
  if (!(seconds >= 0)) seconds = 0;
  // Rounding to tenths first lets the carry reach the minutes: 59.96 gives 600 tenths, shown as
  // "1:00.0".
  const long tenths = std::lround(seconds * 10);
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, tenths / 10 % 60, tenths % 10);
  return text;
}

DetectionTestDialog::DetectionTestDialog(wxWindow* parent, const std::string& cameraName,
                                         const std::string& path, ReplayResult result)
    : wxDialog(parent, wxID_ANY,
               wxString::FromUTF8("Test detection on a recording - " + cameraName),
               wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      result_(std::move(result)) {
  auto* top = new wxBoxSizer(wxVERTICAL);
  std::string summary;
  if (!result_.ok) {
    summary = result_.message;
  } else {
    char text[160];
    std::snprintf(text, sizeof text, "%zu motion period%s in %s (%lld frames judged at %dx%d).",
                  result_.periods.size(), result_.periods.size() == 1 ? "" : "s",
                  TimeText(result_.seconds).c_str(), result_.frames, result_.width,
                  result_.height);
    summary = text;
    // A count that reaches the replay limit is taken to mean the list was cut short.
    if (result_.periods.size() >= static_cast<size_t>(kReplayMostPeriods)) {
      summary += " Only the first ones are listed.";
    }
  }
  top->Add(new wxStaticText(this, wxID_ANY, wxString::FromUTF8(path)), 0, wxLEFT | wxRIGHT | wxTOP,
           8);
  summary_ = new wxStaticText(this, wxID_ANY, wxString::FromUTF8(summary));
  top->Add(summary_, 0, wxALL, 8);

  auto* body = new wxBoxSizer(wxHORIZONTAL);
  list_ = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(430, 360),
                         wxLC_REPORT | wxLC_SINGLE_SEL);
  auto* images = new wxImageList(kThumbWidth, kThumbHeight, false);
  list_->AssignImageList(images, wxIMAGE_LIST_SMALL);
  list_->AppendColumn("Picture", wxLIST_FORMAT_LEFT, kThumbWidth + 12);
  list_->AppendColumn("Start", wxLIST_FORMAT_LEFT, 70);
  list_->AppendColumn("End", wxLIST_FORMAT_LEFT, 70);
  list_->AppendColumn("Length", wxLIST_FORMAT_LEFT, 60);
  for (size_t i = 0; i < result_.periods.size(); ++i) {
    const ReplayPeriod& period = result_.periods[i];
    const int image = images->Add(Fitted(PeriodImage(period), kThumbWidth, kThumbHeight));
    // Column 0 has no text, only the thumbnail whose image index was added for this row.
    const long row = list_->InsertItem(static_cast<long>(i), wxString(), image);
    list_->SetItem(row, 1, TimeText(period.start));
    list_->SetItem(row, 2, TimeText(period.end));
    char length[32];
    std::snprintf(length, sizeof length, "%.1f s", period.end - period.start);
    list_->SetItem(row, 3, length);
  }
  body->Add(list_, 1, wxEXPAND | wxRIGHT, 8);
  auto* right = new wxBoxSizer(wxVERTICAL);
  // Integer 16:9 height for the large picture, the same as in ShowPeriod.
  const int pictureHeight = kPictureWidth * 9 / 16;
  picture_ = new wxStaticBitmap(this, wxID_ANY,
                                wxBitmap(wxImage(kPictureWidth, pictureHeight, true)));
  right->Add(picture_, 0);
  why_ = new wxStaticText(this, wxID_ANY, result_.periods.empty() ? "" : " ", wxDefaultPosition,
                          wxSize(kPictureWidth, -1));
  right->Add(why_, 0, wxTOP | wxEXPAND, 6);
  body->Add(right, 0);
  top->Add(body, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
  top->Add(new wxStaticText(this, wxID_ANY,
                            "Nothing was saved or sent. Change the zones or the sensitivity and "
                            "test again to see what they change."),
           0, wxALL, 8);
  top->Add(CreateButtonSizer(wxOK), 0, wxEXPAND | wxALL, 8);
  SetSizerAndFit(top);
  list_->Bind(wxEVT_LIST_ITEM_SELECTED, &DetectionTestDialog::OnSelected, this);
  // Starts with the first period selected and shown, so the picture and its reason are filled when
  // the dialog opens.
  if (!result_.periods.empty()) {
    list_->SetItemState(0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                        wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    ShowPeriod(0);
  }
  CentreOnParent();
}

void DetectionTestDialog::OnSelected(wxListEvent& event) {
  ShowPeriod(static_cast<int>(event.GetIndex()));
}

void DetectionTestDialog::ShowPeriod(int index) {
  // An index out of range is ignored and leaves shown_ unchanged.
  if (index < 0 || index >= static_cast<int>(result_.periods.size())) return;
  shown_ = index;
  const ReplayPeriod& period = result_.periods[static_cast<size_t>(index)];
  const int pictureHeight = kPictureWidth * 9 / 16;
  picture_->SetBitmap(Fitted(PeriodImage(period), kPictureWidth, pictureHeight));
  why_->SetLabel(wxString::FromUTF8("Period " + std::to_string(index + 1) + " from " +
                                    TimeText(period.start) + ": " + period.why));
  // The reason can wrap onto several lines, so Layout runs again to make room for the new height.
  why_->Wrap(kPictureWidth);
  Layout();
}

DetectionTestDialog* DetectionTestDialog::Run(wxWindow* parent, AppContext& context,
                                              const std::string& cameraName,
                                              const std::string& path) {
  // Only the minimum duration and the light-switch setting come from this snapshot; the settings
  // file and the camera name go to ReplayDetection as well.
  const Settings settings = context.Settings().Get();
  ReplaySettings replay;
  replay.minimumSeconds = settings.duration;
  replay.lightSwitch = settings.lightSwitch;
  ReplayResult result;
  {
    // The block ends the progress window before an error box or the result dialog appears.
    wxProgressDialog progress("Test detection on a recording",
                              wxString::FromUTF8("Judging " + path), 100, parent,
                              wxPD_APP_MODAL | wxPD_CAN_ABORT | wxPD_ELAPSED_TIME);
    result = ReplayDetection(path, context.SettingsFile(), cameraName, replay,
                             [&progress](double seconds) {
                               // The callback hands back Pulse's result, which turns false once
                               // the user presses Cancel; that is how a cancel reaches
                               // ReplayDetection.
                               return progress.Pulse(wxString::FromUTF8(
                                   "Judged " + TimeText(seconds) + " of the recording"));
                             });
  }
  // A failed replay shows its message and no dialog is built.
  if (!result.ok) {
    context.ShowError(result.message);
    return nullptr;
  }
  // The caller owns the new dialog and must show it and destroy it.
  return new DetectionTestDialog(parent, cameraName, path, std::move(result));
}

}  // namespace qmr
