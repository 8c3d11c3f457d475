/*
 * Fills a choice list with the compressors given to the constructor, or those this machine
 * enumerates, and sets the list, the 0 to 100 quality field and the keep-source box from the
 * current settings. OK calls Apply, which writes the handler code, the description, the quality
 * and the keep-source flag through one SettingsWriter on the codec section and commits it. Line i
 * of the choice is entry i of compressors_; both the constructor and Apply look up the handler
 * code by that index.
 */
#include "dialogs/compressor_dialog.h"

#include <wx/checkbox.h>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "base/app_context.h"
#include "config/ini_file.h"
#include "config/settings.h"
#include "dialogs/dialog_support.h"

namespace qmr {

namespace {

std::vector<CompressorInfo> InstalledCompressors() {
  std::vector<CompressorInfo> list;
  EnumerateCompressors(list);  // an empty list is shown as such
  return list;
}

}  // namespace

// Delegates to the three-argument constructor, so the dialog shows whatever EnumerateCompressors
// finds at the moment it opens.
CompressorDialog::CompressorDialog(wxWindow* parent, AppContext& context)
    : CompressorDialog(parent, context, InstalledCompressors()) {}

CompressorDialog::CompressorDialog(wxWindow* parent, AppContext& context,
                                   std::vector<CompressorInfo> compressors)
    : wxDialog(parent, wxID_ANY, "Compress driver settings"),
      context_(context),
      compressors_(std::move(compressors)) {
  Build();
}

void CompressorDialog::Build() {
  auto* group = new wxStaticBoxSizer(wxVERTICAL, this, "Video codec settings:");
  wxWindow* box = group->GetStaticBox();
  group->Add(new wxStaticText(box, wxID_ANY,
                              "Choose the codec driver to be used while recording AVI file:"),
             0, wxLEFT | wxRIGHT | wxTOP, 8);
  list_ = new wxChoice(box, wxID_ANY);
  group->Add(list_, 0, wxEXPAND | wxALL, 8);
  group->Add(new wxStaticText(box, wxID_ANY, "The quality of the compressed video:"), 0,
             wxLEFT | wxRIGHT, 8);
  // 80 dialog units wide, as the classic layout had it.
  quality_ = new wxSpinCtrl(box, wxID_ANY, wxEmptyString, wxDefaultPosition,
                            wxSize(ConvertDialogToPixels(wxSize(80, 0)).x, -1), wxSP_ARROW_KEYS, 0,
                            100, 0);
  group->Add(quality_, 0, wxALL, 8);
  keepSource_ = new wxCheckBox(box, wxID_ANY, "Keep the camera's own video");
  keepSource_->SetToolTip(
      "Recordings of network cameras that send H.264 or H.265 store the camera's own video "
      "as it comes, without compressing it again; other cameras use the codec above.");
  group->Add(keepSource_, 0, wxLEFT | wxRIGHT | wxBOTTOM, 8);

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(group, 1, wxEXPAND | wxALL, 10);
  AddCentredOkCancelRow(this, top, kOkId, kCancelId);

  // Lines in the order the compressors were listed; the stored description
  // picks the line (the last one when two share a description), and the
  // handler code in memory follows that line at once.
  const Settings s = context_.Settings().Get();
  // Stays wxNOT_FOUND when no description equals the stored driver, for example with an empty list
  // or a removed compressor; then nothing is selected and fccHandler is left as it was.
  int selected = wxNOT_FOUND;
  for (std::size_t i = 0; i < compressors_.size(); ++i) {
    // Append on a list that started empty returns i, so line and entry index agree.
    const int line = list_->Append(wxString::FromUTF8(compressors_[i].description));
    if (compressors_[i].description == s.driver) selected = line;
  }
  if (selected != wxNOT_FOUND) {
    list_->SetSelection(selected);
    const std::uint32_t handler = compressors_[static_cast<std::size_t>(selected)].handler;
    // Opening the dialog changes the in-memory settings, though not the file, even if the user
    // then presses Cancel.
    context_.Settings().Update([&](Settings& st) { st.fccHandler = handler; });
  }
  quality_->SetValue(s.quality);
  keepSource_->SetValue(s.keepSource);

  SetSizerAndFit(top);
  CentreOnParent();
  Bind(wxEVT_BUTTON, &CompressorDialog::OnOk, this, kOkId);
  Bind(wxEVT_BUTTON, &CompressorDialog::OnCancel, this, kCancelId);
}

// Writes only the lines the user can change and returns the writer's count; a selection outside
// compressors_ counts as no line.
int CompressorDialog::Apply() {
  const int line = list_->GetSelection();
  const bool hasLine = line != wxNOT_FOUND && static_cast<std::size_t>(line) < compressors_.size();
  SettingsWriter writer(context_, keys::kCodec);
  if (hasLine) {
    const std::uint32_t handler = compressors_[static_cast<std::size_t>(line)].handler;
    writer.Set(&Settings::fccHandler, handler);
    // The file is written only when it does not hold this code already.
    int stored = 0;
    // A missing FCCHANDLER key (GetInt false) or a different value both cause a write; an equal
    // stored value is left alone.
    if (!writer.File().GetInt(keys::kCodec, "FCCHANDLER", 0, stored) ||
        static_cast<std::uint32_t>(stored) != handler) {
      writer.WriteInt("FCCHANDLER", static_cast<int>(handler));
    }
  }
  // With no line chosen, DRIVER is set to an empty description while FCCHANDLER keeps whatever it
  // held before.
  writer.Put("DRIVER", &Settings::driver,
             hasLine ? compressors_[static_cast<std::size_t>(line)].description : "");
  writer.Put("QUALITY", &Settings::quality, quality_->GetValue());
  writer.Put("KEEPSOURCE", &Settings::keepSource, keepSource_->GetValue());
  return writer.Commit();
}

void CompressorDialog::OnOk(wxCommandEvent&) {
  // The count from Apply is not used; the dialog closes with wxID_OK whatever was written.
  Apply();
  EndModal(wxID_OK);
}

void CompressorDialog::OnCancel(wxCommandEvent&) { EndModal(wxID_CANCEL); }

}  // namespace qmr
