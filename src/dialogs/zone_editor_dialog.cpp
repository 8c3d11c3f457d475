/*
 * Builds the zone editor dialog. It turns the camera frame into a picture (black 320x240 when
 * there is none) and lays out colour rows, command buttons and the sensitivity and reference
 * controls above a ZoneCanvas fitted to the display. It then loads the detector's zones, polygons,
 * threshold and reference into these controls. Command buttons and keys forward to the canvas,
 * while a colour choice goes at once to the canvas, the settings and the settings file. OK runs
 * Apply, and the dialog finishes only when Apply succeeds. Canvas and rule errors both reach the
 * user through presentError_.
 */
#include "dialogs/zone_editor_dialog.h"

#include <wx/artprov.h>
#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/colordlg.h>
#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <cstdio>
#include <cstring>

#include "base/app_context.h"
#include "config/ini_file.h"
#include "config/settings.h"
#include "dialogs/dialog_support.h"
#include "dialogs/zone_canvas.h"
#include "motion/motion_detector.h"
#include "motion/zone_rules.h"

namespace qmr {

namespace {

// Side of every command icon; the coordinates drawn in AddZoneIcon and AddPolygonIcon assume this
// 24-pixel square.
constexpr int kCommandIconSize = 24;

wxColour ToColour(const Rgb& rgb) { return wxColour(rgb.red, rgb.green, rgb.blue); }

// The icon of an "add zone" button: a rectangle in the zone's colour with a
// plus sign.
wxBitmap AddZoneIcon(const Rgb& colour) {
  // The bitmap is cleared to white first so the outline and plus sign sit on a known background.
  wxBitmap bitmap(kCommandIconSize, kCommandIconSize);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.SetPen(wxPen(ToColour(colour), 2));
  dc.DrawRectangle(2, 5, 16, 14);
  dc.SetPen(wxPen(*wxBLACK, 2));
  // The plus sign is centred at (18, 6), four pixels each way, at the top right above and beside
  // the rectangle's right edge.
  dc.DrawLine(18, 2, 18, 10);
  dc.DrawLine(14, 6, 22, 6);
  // Deselecting the bitmap from the memory DC completes the drawing before the bitmap is handed to
  // a button.
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

// The icon of an "add polygon" button: a five-sided outline in the zone's
// colour with a plus sign.
wxBitmap AddPolygonIcon(const Rgb& colour) {
  wxBitmap bitmap(kCommandIconSize, kCommandIconSize);
  wxMemoryDC dc(bitmap);
  dc.SetBackground(*wxWHITE_BRUSH);
  dc.Clear();
  dc.SetBrush(*wxTRANSPARENT_BRUSH);
  dc.SetPen(wxPen(ToColour(colour), 2));
  // Five points kept inside the left part of the square, leaving the top right for the same plus
  // sign as AddZoneIcon.
  const wxPoint points[] = {{3, 12}, {9, 6}, {15, 11}, {13, 20}, {5, 20}};
  dc.DrawPolygon(5, points);
  dc.SetPen(wxPen(*wxBLACK, 2));
  dc.DrawLine(18, 2, 18, 10);
  dc.DrawLine(14, 6, 22, 6);
  dc.SelectObject(wxNullBitmap);
  return bitmap;
}

// Asks the art provider for a 24-pixel button bitmap; when the theme has none, a plain light-grey
// square of the same size keeps every command button one size.
wxBitmap ArtIcon(const wxArtID& id) {
  wxBitmap bitmap = wxArtProvider::GetBitmap(id, wxART_BUTTON, wxSize(kCommandIconSize,
                                                                      kCommandIconSize));
  if (bitmap.IsOk()) return bitmap;
  wxBitmap blank(kCommandIconSize, kCommandIconSize);
  wxMemoryDC dc(blank);
  dc.SetBackground(*wxLIGHT_GREY_BRUSH);
  dc.Clear();
  dc.SelectObject(wxNullBitmap);
  return blank;
}

// A zero or negative width or height falls back to 320x240 and ignores the data, so the canvas
// always gets a non-empty picture.
wxImage PictureImage(const unsigned char* rgbTopDown, int width, int height) {
  if (width <= 0 || height <= 0) {
    width = 320;
    height = 240;
    rgbTopDown = nullptr;
  }
  // The true flag clears the image, so a missing frame shows black.
  wxImage image(width, height, true);  // black
  if (rgbTopDown != nullptr) {
    // Copies width * height * 3 bytes, counted in size_t; the caller's buffer must hold that many
    // bytes of red, green, blue, top row first, the layout wxImage uses.
    std::memcpy(image.GetData(), rgbTopDown, static_cast<size_t>(width) * height * 3);
  }
  return image;
}

// One label per entry in the rules window; the embedded newline splits that rule over two lines of
// the same label.
const char* const kRuleLines[] = {
    "* Zones include the sensible ones and the mask ones.",
    "* Mask zone is used to cover part of the sensible zone.",
    "* During motion detecting, a pixiel will not be checked\n unless it is inside of a sensible "
    "zone.",
    "* Several sensible zones can be set for a camera.",
    "* Several mask zones can be set inside of a sensible zone.",
    "* If no sensible zone is set, the whole image is sensible.",
    "* Any mask zone must be completely inside of a sensible zone.",
    "* Any Sensible zone can not be inside of another zone.",
    "* Any pair of zones can not intersect.",
};

}  // namespace

ZoneEditorDialog::ZoneEditorDialog(wxWindow* parent, AppContext& context,
                                   const std::string& cameraName, const unsigned char* rgbTopDown,
                                   int width, int height, MotionDetector* detector)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8("Set motion sensible zones for " + cameraName),
               wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      context_(context),
      cameraName_(cameraName),
      detector_(detector) {
  // The picture's own size, possibly the 320x240 fallback, is kept rather than the arguments, so
  // the ZONE_SIZE that Apply writes matches what the canvas shows.
  const wxImage picture = PictureImage(rgbTopDown, width, height);
  pictureWidth_ = picture.GetWidth();
  pictureHeight_ = picture.GetHeight();
  // The canvas sink set in BuildControls reads presentError_ at the moment of each error, so a
  // later SetErrorPresenter also takes the canvas's errors.
  presentError_ = [this](const std::string& message) {
    wxMessageBox(wxString::FromUTF8(message), "Error", wxOK | wxICON_ERROR, this);
  };
  BuildControls(picture);

  // Initial state: colours from the settings, copies of the detector's
  // zones (sensible first), the detector's sensitivity.
  const Settings settings = context_.Settings().Get();
  // Runs after BuildControls because canvas_ and the colour buttons exist only from then on.
  canvas_->SetColours(settings.colorSensible, settings.colorMask, settings.colorHilight);
  ShowColour(sensibleButton_, settings.colorSensible);
  ShowColour(maskButton_, settings.colorMask);
  ShowColour(highlightButton_, settings.colorHilight);
  if (detector_ != nullptr) {
    ZoneList sensible, mask;
    detector_->GetZones(sensible, mask);
    // The canvas takes ownership of the moved zones; sensible zones go in before mask ones, so
    // canvas indices count the sensible zones first.
    for (auto& zone : sensible) canvas_->AppendZone(std::move(zone));
    for (auto& zone : mask) canvas_->AppendZone(std::move(zone));
    for (const ZonePolygon& polygon : detector_->GetPolygons()) canvas_->AppendPolygon(polygon);
    sensitivity_->SetValue(detector_->Threshold());
    // The detector's reference is used directly as the choice item: item 0 is the previous check,
    // item 1 the background.
    reference_->SetSelection(detector_->GetReference());
  } else {
    // Without a detector the reference keeps the background selection made in BuildControls.
    sensitivity_->SetValue(MotionDetector::kDefaultThreshold);
  }
}

ZoneEditorDialog::~ZoneEditorDialog() = default;

void ZoneEditorDialog::BuildControls(const wxImage& picture) {
  auto* top = new wxBoxSizer(wxVERTICAL);

  // Colour rows.
  auto* colours = new wxFlexGridSizer(2, wxSize(8, 4));
  // Each row binds OnColour to its own button id; OnColour and ApplyColour tell the three rows
  // apart by that id only.
  auto addColourRow = [&](const char* label, int id) {
    colours->Add(new wxStaticText(this, wxID_ANY, label), 0, wxALIGN_CENTER_VERTICAL);
    auto* button = new wxButton(this, id, wxEmptyString, wxDefaultPosition, wxSize(60, -1));
    colours->Add(button);
    Bind(wxEVT_BUTTON, &ZoneEditorDialog::OnColour, this, id);
    return button;
  };
  sensibleButton_ = addColourRow("Sensible zone", kIdSensibleColour);
  maskButton_ = addColourRow("Mask zone", kIdMaskColour);
  highlightButton_ = addColourRow("Highlight", kIdHighlightColour);

  // Command buttons.
  const Settings settings = context_.Settings().Get();
  auto* commands = new wxBoxSizer(wxHORIZONTAL);
  auto addCommand = [&](int id, const wxBitmap& icon, const char* tip) {
    auto* button = new wxBitmapButton(this, id, icon);
    button->SetToolTip(tip);
    commands->Add(button, 0, wxRIGHT, 4);
    return button;
  };
  // The icons take the colours from the settings at build time; ApplyColour later repaints the
  // colour swatches, not these icons.
  addCommand(kIdAddSensible, AddZoneIcon(settings.colorSensible), "Add a sensible zone");
  addCommand(kIdAddMask, AddZoneIcon(settings.colorMask), "Add a mask zone");
  addCommand(kIdAddSensiblePolygon, AddPolygonIcon(settings.colorSensible),
             "Add a sensible polygon: click its points, then its first point again");
  addCommand(kIdAddMaskPolygon, AddPolygonIcon(settings.colorMask),
             "Add a mask polygon: click its points, then its first point again");
  addCommand(kIdDelete, ArtIcon(wxART_DELETE), "Delete current zone");
  addCommand(kIdClear, ArtIcon(wxART_CROSS_MARK), "Clear all zones");
  addCommand(kIdRules, ArtIcon(wxART_HELP), "Rule of zones");
  commands->AddSpacer(12);
  // OK and Cancel use the standard ids but are bound below to OnOk and OnCancel, so OK always goes
  // through Apply.
  addCommand(wxID_OK, ArtIcon(wxART_TICK_MARK), "OK");
  addCommand(wxID_CANCEL, ArtIcon(wxART_CLOSE), "Cancel");
  Bind(wxEVT_BUTTON, &ZoneEditorDialog::OnAdd, this, kIdAddSensible);
  Bind(wxEVT_BUTTON, &ZoneEditorDialog::OnAdd, this, kIdAddMask);
  Bind(wxEVT_BUTTON, &ZoneEditorDialog::OnAddPolygon, this, kIdAddSensiblePolygon);
  Bind(wxEVT_BUTTON, &ZoneEditorDialog::OnAddPolygon, this, kIdAddMaskPolygon);
  // A char hook on the dialog sees keys before the default dialog handling, which lets OnKey take
  // Escape and Enter while a polygon is being drawn.
  Bind(wxEVT_CHAR_HOOK, &ZoneEditorDialog::OnKey, this);
  Bind(wxEVT_BUTTON, &ZoneEditorDialog::OnDelete, this, kIdDelete);
  Bind(wxEVT_BUTTON, &ZoneEditorDialog::OnClear, this, kIdClear);
  Bind(wxEVT_BUTTON, &ZoneEditorDialog::OnRules, this, kIdRules);
  Bind(wxEVT_BUTTON, &ZoneEditorDialog::OnOk, this, wxID_OK);
  Bind(wxEVT_BUTTON, &ZoneEditorDialog::OnCancel, this, wxID_CANCEL);
  // Closing the window counts as Cancel: nothing is applied.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { FinishDialog(this, wxID_CANCEL); });

  auto* controls = new wxBoxSizer(wxHORIZONTAL);
  controls->Add(colours, 0, wxRIGHT, 16);
  auto* right = new wxBoxSizer(wxVERTICAL);
  right->Add(commands, 0, wxBOTTOM, 8);
  auto* sensitivityRow = new wxBoxSizer(wxHORIZONTAL);
  sensitivityRow->Add(
      new wxStaticText(this, wxID_ANY, "Motion detecting sensibility(in percentage):"), 0,
      wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  // Range 0 to 100 percent; the constructor then sets the detector's threshold when there is a
  // detector.
  sensitivity_ = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxSP_ARROW_KEYS, 0, 100, MotionDetector::kDefaultThreshold);
  // 80 pixels wide where the theme's arrows leave room for it.
  if (sensitivity_->GetBestSize().x < 80) sensitivity_->SetMinSize(wxSize(80, -1));
  sensitivityRow->Add(sensitivity_, 0, wxALIGN_CENTER_VERTICAL);
  right->Add(sensitivityRow);
  auto* referenceRow = new wxBoxSizer(wxHORIZONTAL);
  referenceRow->Add(new wxStaticText(this, wxID_ANY, "Compare each picture with:"), 0,
                    wxALIGN_CENTER_VERTICAL | wxRIGHT, 6);
  const wxString references[] = {"the previous check", "the background (also finds slow movement)"};
  reference_ = new wxChoice(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 2, references);
  reference_->SetSelection(MotionDetector::kBackground);
  referenceRow->Add(reference_, 0, wxALIGN_CENTER_VERTICAL);
  right->Add(referenceRow, 0, wxTOP, 6);
  controls->Add(right);
  top->Add(controls, 0, wxALL, 8);

  // The picture scaled down to fit the screen beside the controls; zones
  // stay in picture coordinates.
  canvas_ = new ZoneCanvas(this, wxID_ANY, picture);
  canvas_->SetErrorSink([this](const std::string& message) {
    if (presentError_) presentError_(message);
  });
  // Uses the display holding the parent, or the dialog itself when there is no parent; wxNOT_FOUND
  // falls back to display 0.
  const int displayIndex = wxDisplay::GetFromWindow(GetParent() ? GetParent() : this);
  const wxRect area = wxDisplay(displayIndex == wxNOT_FOUND ? 0 : displayIndex).GetClientArea();
  // Measured before the canvas is added, so this is the controls' height alone.
  const wxSize controlsSize = top->CalcMin();
  // For example, a client area of 1920x1040 with controls 120 high gives a limit of 1860x820; the
  // 160x120 floor keeps a picture on very small screens.
  canvas_->FitInto(wxSize(std::max(160, area.width - 60),
                          std::max(120, area.height - controlsSize.y - 100)));
  top->Add(canvas_, 0, wxLEFT | wxRIGHT | wxBOTTOM | wxALIGN_CENTER_HORIZONTAL, 8);

  SetSizerAndFit(top);
  CentreOnParent();
}

void ZoneEditorDialog::SetErrorPresenter(std::function<void(const std::string&)> presenter) {
  presentError_ = std::move(presenter);
}

void ZoneEditorDialog::ShowColour(wxButton* button, const Rgb& colour) {
  button->SetBackgroundColour(ToColour(colour));
  // Some themes ignore a button's background; a swatch shows the colour on
  // every theme.
  wxBitmap swatch(40, 14);
  // The 40x14 swatch is filled by clearing with a brush of the colour, then deselected before the
  // button takes it.
  wxMemoryDC dc(swatch);
  dc.SetBackground(wxBrush(ToColour(colour)));
  dc.Clear();
  dc.SelectObject(wxNullBitmap);
  button->SetBitmap(swatch);
  button->Refresh();
}

void ZoneEditorDialog::OnAdd(wxCommandEvent& event) {
  // Any id other than kIdAddMask gives a sensible zone; the canvas places it with the next press.
  canvas_->AddPendingZone(event.GetId() == kIdAddMask ? kMaskZoneKind : kSensibleZoneKind);
}

void ZoneEditorDialog::OnAddPolygon(wxCommandEvent& event) {
  // Only kIdAddMaskPolygon starts a mask polygon; the other id starts a sensible one.
  canvas_->StartPolygon(event.GetId() == kIdAddMaskPolygon);
}

void ZoneEditorDialog::OnKey(wxKeyEvent& event) {
  // While a polygon is drawn, Escape drops it and Enter closes it, instead
  // of closing the dialog.
  if (canvas_ != nullptr && canvas_->DrawingPolygon()) {
    if (event.GetKeyCode() == WXK_ESCAPE) {
      canvas_->CancelPolygon();
      return;
    }
    if (event.GetKeyCode() == WXK_RETURN || event.GetKeyCode() == WXK_NUMPAD_ENTER) {
      // The result is not checked here: a polygon the canvas refuses stays in drawing, and its
      // reason goes to the canvas's error sink.
      canvas_->ClosePolygon();
      return;
    }
  }
  // Other keys, and Escape and Enter outside polygon drawing, go on to the dialog's usual
  // handling.
  event.Skip();
}

void ZoneEditorDialog::OnDelete(wxCommandEvent&) {
  // The bell is the only feedback when nothing was selected.
  if (!canvas_->DeleteSelected()) wxBell();
}

void ZoneEditorDialog::OnClear(wxCommandEvent&) { canvas_->ClearZones(); }

wxDialog* ZoneEditorDialog::CreateRulesWindow() {
  // The window is built but neither shown nor destroyed here; as a child of this dialog it is
  // owned by the caller.
  auto* help = new wxDialog(this, wxID_ANY, "Help");
  auto* top = new wxBoxSizer(wxVERTICAL);
  auto* body = new wxBoxSizer(wxHORIZONTAL);
  body->Add(new wxStaticBitmap(help, wxID_ANY,
                               wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX)),
            0, wxALL, 10);
  auto* text = new wxBoxSizer(wxVERTICAL);
  auto* heading = new wxStaticText(help, wxID_ANY, "Rule of zones");
  // The Courier New face is asked for by name, with the teletype family as the fallback where that
  // face is missing.
  heading->SetFont(wxFont(12, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD,
                          false, "Courier New"));
  text->Add(heading, 0, wxBOTTOM, 8);
  const wxFont lineFont(9, wxFONTFAMILY_TELETYPE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
                        "Courier New");
  for (const char* line : kRuleLines) {
    auto* label = new wxStaticText(help, wxID_ANY, line);
    label->SetFont(lineFont);
    text->Add(label, 0, wxBOTTOM, 2);
  }
  body->Add(text, 1, wxALL, 10);
  top->Add(body, 1, wxEXPAND);
  top->Add(new wxButton(help, wxID_OK, "OK"), 0, wxALIGN_CENTER | wxALL, 8);
  help->SetSizerAndFit(top);
  help->CentreOnParent();
  return help;
}

void ZoneEditorDialog::OnRules(wxCommandEvent&) {
  wxDialog* help = CreateRulesWindow();
  help->ShowModal();
  // Destroyed right after the modal loop rather than left as a hidden child until the editor
  // itself goes.
  help->Destroy();
}

void ZoneEditorDialog::OnColour(wxCommandEvent& event) {
  // The chooser starts from the row's current canvas colour; any id other than mask or highlight
  // reads the sensible colour.
  Rgb current = canvas_->SensibleColour();
  if (event.GetId() == kIdMaskColour) current = canvas_->MaskColour();
  if (event.GetId() == kIdHighlightColour) current = canvas_->HighlightColour();
  wxColourData data;
  data.SetColour(ToColour(current));
  wxColourDialog chooser(this, &data);
  // Cancelling the chooser changes nothing.
  if (chooser.ShowModal() != wxID_OK) return;
  const wxColour chosen = chooser.GetColourData().GetColour();
  ApplyColour(event.GetId(), Rgb{chosen.Red(), chosen.Green(), chosen.Blue()});
}

void ZoneEditorDialog::ApplyColour(int buttonId, const Rgb& colour) {
  // All three current colours are read so that SetColours and the settings update also receive the
  // two that do not change.
  Rgb sensible = canvas_->SensibleColour();
  Rgb mask = canvas_->MaskColour();
  Rgb highlight = canvas_->HighlightColour();
  const char* key = nullptr;
  wxButton* button = nullptr;
  switch (buttonId) {
    case kIdSensibleColour:
      sensible = colour;
      key = "COLOR_SENSIBLE";
      button = sensibleButton_;
      break;
    case kIdMaskColour:
      mask = colour;
      key = "COLOR_MASK";
      button = maskButton_;
      break;
    case kIdHighlightColour:
      highlight = colour;
      key = "COLOR_HILIGHT";
      button = highlightButton_;
      break;
    default:
      // An unknown id returns before the button, canvas or settings are touched.
      return;
  }
  ShowColour(button, colour);
  canvas_->SetColours(sensible, mask, highlight);
  context_.Settings().Update([&](Settings& s) {
    s.colorSensible = sensible;
    s.colorMask = mask;
    s.colorHilight = highlight;
  });
  IniFile& ini = context_.SettingsFile();
  // Only the changed colour's key is written, as three numbers, and the file is saved at once, so
  // the choice stays even when the dialog is later cancelled.
  ini.SetTriple(keys::kMisc, key, colour.red, colour.green, colour.blue);
  ini.Save();
}

bool ZoneEditorDialog::ValidateZones(ZoneList& sensibleOut, ZoneList& maskOut) {
  ZoneRuleViolation violation;
  if (CheckZoneRules(canvas_->Zones(), sensibleOut, maskOut, violation)) return true;
  // The violation's index follows the canvas's zone order; an index out of range selects nothing.
  canvas_->SelectIndex(violation.zoneIndex);
  if (presentError_) presentError_(violation.message);
  return false;
}

bool ZoneEditorDialog::Apply() {
  // A polygon still being drawn is closed first; one that cannot be closed
  // keeps the dialog open with the reason.
  if (canvas_->DrawingPolygon() && !canvas_->ClosePolygon()) return false;
  ZoneList sensible, mask;
  if (!ValidateZones(sensible, mask)) return false;
  PolygonList sensiblePolygons, maskPolygons;
  // Polygons are split by their mask flag for the two settings keys; the detector gets the whole
  // list unsplit.
  for (const ZonePolygon& polygon : canvas_->Polygons()) {
    (polygon.mask ? maskPolygons : sensiblePolygons).push_back(polygon);
  }
  const int threshold = sensitivity_->GetValue();
  // Any selection other than the background, including none, maps to the previous check.
  const int reference = reference_->GetSelection() == MotionDetector::kBackground
                            ? MotionDetector::kBackground
                            : MotionDetector::kPreviousCheck;
  if (detector_ != nullptr) {
    detector_->SetZones(sensible, mask);  // stops the detector
    detector_->SetPolygons(canvas_->Polygons());
    // Zones stay in picture coordinates, so the picture's size goes with them.
    detector_->SetZoneSize(pictureWidth_, pictureHeight_);
    detector_->SetThreshold(threshold);
    detector_->SetReference(reference);
  }
  // The settings file is written whether or not there is a detector.
  IniFile& ini = context_.SettingsFile();
  ini.SetString(cameraName_, "SENSIBLE_ZONES", FormatZoneList(sensible));
  ini.SetString(cameraName_, "MASK_ZONES", FormatZoneList(mask));
  // Polygon keys only where there are polygons or were before, so that a
  // camera without any keeps its section as it was.
  for (const bool isMask : {false, true}) {
    const char* key = isMask ? kMaskPolygonsKey : kSensiblePolygonsKey;
    const std::string text = FormatPolygonList(isMask ? maskPolygons : sensiblePolygons);
    std::string old;
    // A key is written when there is text or the key already exists: a camera that never had
    // polygons keeps its section unchanged, while deleting its last mask polygon writes an empty
    // mask key.
    if (!text.empty() || ini.GetString(cameraName_, key, "", old)) {
      ini.SetString(cameraName_, key, text);
    }
  }
  char size[32];
  // For example, a 640x480 picture gives "640,480".
  std::snprintf(size, sizeof size, "%d,%d", pictureWidth_, pictureHeight_);
  ini.SetString(cameraName_, "ZONE_SIZE", size);
  ini.SetInt(cameraName_, "THRESHOLD", threshold);
  ini.SetInt(cameraName_, "REFERENCE", reference);
  // A single save after all the camera's keys are set.
  ini.Save();
  return true;
}

void ZoneEditorDialog::OnOk(wxCommandEvent&) {
  // When Apply fails the dialog stays open; the reason has already been shown.
  if (Apply()) FinishDialog(this, wxID_OK);
}

void ZoneEditorDialog::OnCancel(wxCommandEvent&) { FinishDialog(this, wxID_CANCEL); }

}  // namespace qmr
