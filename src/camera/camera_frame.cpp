#include "camera/camera_frame.h"

#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/sizer.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/app_context.h"
#include "app/main_menu.h"
#include "app/resource_images.h"
#include "camera/camera_host.h"
#include "camera/preview_pane.h"
#include "capture/camera_entry.h"
#include "station/camera.h"
#include "capture/capture_device.h"
#include "capture/video_frame.h"
#include "dialogs/detection_test_dialog.h"
#include "dialogs/schedule_dialog.h"
#include "dialogs/snapshot_viewer.h"
#include "dialogs/video_format_dialog.h"
#include "dialogs/video_property_dialog.h"
#include "dialogs/zone_editor_dialog.h"
#include "motion/motion_detector.h"

namespace qmr {

namespace {

wxBitmap Artwork(const char* name, int size) {
  wxBitmap bitmap = LoadResourceBitmap(name);
  if (!bitmap.IsOk()) return wxBitmap();
  if (bitmap.GetWidth() != size || bitmap.GetHeight() != size) {
    bitmap = wxBitmap(bitmap.ConvertToImage().Rescale(size, size, wxIMAGE_QUALITY_HIGH));
  }
  return bitmap;
}

// The pane caption has room for a small icon only.
constexpr int kPaneIconSize = 16;
constexpr int kMenuImageSize = 16;

}  // namespace

CameraFrame::CameraFrame(CameraHost& host, Camera& camera)
    : wxPanel(host.HostWindow(), wxID_ANY, wxDefaultPosition, wxSize(352, 288),
              wxTAB_TRAVERSAL | wxNO_BORDER),
      host_(host),
      camera_(camera),
      title_(wxString::FromUTF8(camera.Entry().name)) {
  preview_ = new PreviewPane(this);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(preview_, 1, wxEXPAND);
  SetSizer(sizer);

  preview_->Bind(wxEVT_RIGHT_DOWN, &CameraFrame::OnRightDown, this);
  preview_->Bind(wxEVT_LEFT_DOWN, &CameraFrame::OnLeftDown, this);
  Bind(wxEVT_RIGHT_DOWN, &CameraFrame::OnRightDown, this);
  Bind(wxEVT_MENU, &CameraFrame::OnCommand, this, kIdRecord, kIdSchedule);
  Bind(wxEVT_MENU, &CameraFrame::OnCommand, this, kIdVideoProperty, kIdVideoFormat);
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { SetShowZones(!showZones_); }, kIdShowZones);
  Bind(
      wxEVT_MENU, [this](wxCommandEvent&) { SetShowMotion(!showMotion_); }, kIdShowMotion);
  Bind(wxEVT_MENU, &CameraFrame::OnCommand, this, kIdTestRecording);
  motionTimer_.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { UpdateMotionOverlay(); });
  Bind(wxEVT_UPDATE_UI, &CameraFrame::OnUpdateUi, this, kIdRecord);
  Bind(wxEVT_UPDATE_UI, &CameraFrame::OnUpdateUi, this, kIdDetect);

  host_.AddCameraWindow(this, title_);
  ShowDetectIcon(false);
  // A camera the scheduler opened may already run, record and detect.
  if (camera_.Device() != nullptr) preview_->Attach(*camera_.Device());
  SyncWithCamera();
}

CameraFrame::~CameraFrame() {
  motionTimer_.Stop();
  if (showMotion_ && camera_.Detector() != nullptr) camera_.Detector()->SetShowMotion(false);
  // No frame thread may call into the pane from here on.
  preview_->Detach();
  host_.RemoveCameraWindow(this);
}

AppContext& CameraFrame::Context() { return host_.Context(); }

CameraEntry& CameraFrame::Entry() { return camera_.Entry(); }

CaptureDevice* CameraFrame::Device() { return camera_.Device(); }

MotionDetector* CameraFrame::Detector() { return camera_.Detector(); }

bool CameraFrame::IsRecording() const { return camera_.IsRecording(); }

bool CameraFrame::IsDetecting() const { return camera_.IsDetecting(); }

bool CameraFrame::Start(std::unique_ptr<CaptureDevice> device) {
  if (!device) return false;
  // The picture of the device being replaced is let go first.
  preview_->Detach();
  camera_.Attach(std::move(device));
  preview_->Attach(*camera_.Device());
  const bool started = camera_.Start();
  SyncWithCamera();
  return started;
}

bool CameraFrame::SetRecord(bool on, bool interactive) {
  const bool done = camera_.SetRecord(on, interactive);
  SyncTitle();
  return done;
}

bool CameraFrame::SetDetect(bool on) {
  const bool done = camera_.SetDetect(on);
  ShowDetectIcon(camera_.IsDetecting());
  return done;
}

void CameraFrame::ToggleRecord() { SetRecord(!IsRecording(), true); }

void CameraFrame::ToggleDetect() {
  if (camera_.IsDetecting()) {
    SetDetect(false);
    return;
  }
  camera_.StartDetectingByUser();
  ShowDetectIcon(camera_.IsDetecting());
}

bool CameraFrame::GrabFrame(VideoFrame& frame) { return camera_.GrabFrame(frame, kFrameWaitMs); }

void CameraFrame::Snapshot() {
  VideoFrame frame;
  if (!GrabFrame(frame)) return;
  std::vector<std::uint8_t> rgb;
  if (!frame.ToImage(rgb)) return;
  wxImage image(frame.Width(), frame.Height());
  std::memcpy(image.GetData(), rgb.data(), rgb.size());
  SnapshotViewer viewer(host_.HostWindow(), Context(), image, frame.captureTime);
  viewer.ShowModal();
}

void CameraFrame::EditZones() {
  VideoFrame frame;
  if (!GrabFrame(frame)) return;
  std::vector<std::uint8_t> rgb;
  if (!frame.ToImage(rgb)) return;
  const bool wasDetecting = IsDetecting();
  ZoneEditorDialog dialog(this, Context(), Entry().name, rgb.data(), frame.Width(),
                          frame.Height(), camera_.Detector());
  if (dialog.ShowModal() == wxID_OK) ZonesEdited(wasDetecting);
  // New zones stop the detector; the icon must not claim it still runs.
  if (detectIcon_ && !IsDetecting()) ShowDetectIcon(false);
  if (showZones_) SetShowZones(true);  // the outlines follow the new zones
}

void CameraFrame::ZonesEdited(bool wasDetecting) {
  // Everything stored for the camera (zones, polygons, sensitivity, filter)
  // as the editor wrote it; then detection goes on where it ran.
  camera_.ReloadZones();
  if (wasDetecting && !IsDetecting()) SetDetect(true);
  if (showMotion_ && camera_.Detector() != nullptr) camera_.Detector()->SetShowMotion(true);
}

void CameraFrame::SetShowMotion(bool on) {
  showMotion_ = on;
  if (MotionDetector* detector = camera_.Detector()) detector->SetShowMotion(on);
  if (on) {
    motionTimer_.Start(kMotionViewMs);
    UpdateMotionOverlay();
  } else {
    motionTimer_.Stop();
    if (preview_ != nullptr) preview_->SetMotionOverlay({});
  }
}

void CameraFrame::UpdateMotionOverlay() {
  if (!showMotion_ || preview_ == nullptr) return;
  PreviewPane::MotionOverlay overlay;
  overlay.on = true;
  MotionDetector* detector = camera_.Detector();
  if (detector == nullptr || !IsDetecting()) {
    overlay.text = "Show motion: detection is off";
    preview_->SetMotionOverlay(std::move(overlay));
    return;
  }
  const MotionView view = detector->LastView();
  if (!view.valid) {
    overlay.text = "Show motion: waiting for the first check";
    preview_->SetMotionOverlay(std::move(overlay));
    return;
  }
  overlay.sourceWidth = view.width;
  overlay.sourceHeight = view.height;
  for (const MotionView::Box& box : view.changed) {
    overlay.changed.push_back({double(box.left), double(box.top), double(box.right),
                               double(box.bottom), false});
  }
  overlay.hasLargest = view.largest.right > view.largest.left;
  overlay.largest = {double(view.largest.left), double(view.largest.top),
                     double(view.largest.right), double(view.largest.bottom), false};
  overlay.motion = view.motion;
  char text[200];
  std::snprintf(text, sizeof text, "%s %.1f %% / trigger %.1f %%%s%s%s",
                view.filter ? "largest object" : "changed", view.score, view.trigger,
                view.motion ? "  MOTION" : "", view.note.empty() ? "" : "  ",
                view.note.c_str());
  overlay.text = text;
  preview_->SetMotionOverlay(std::move(overlay));
}

void CameraFrame::SetShowZones(bool on) {
  showZones_ = on;
  if (preview_ == nullptr) return;
  std::vector<PreviewPane::Outline> outlines;
  int width = 0, height = 0;
  MotionDetector* detector = camera_.Detector();
  if (on && detector != nullptr) {
    ZoneList sensible, mask;
    detector->GetZones(sensible, mask);
    width = detector->ZoneWidth();
    height = detector->ZoneHeight();
    for (const ZoneList* list : {&sensible, &mask}) {
      for (const auto& zone : *list) {
        outlines.push_back({zone->left, zone->top, zone->right, zone->bottom, zone->IsMask()});
      }
    }
  }
  preview_->SetOutlines(std::move(outlines), width, height);
}

void CameraFrame::OnCommand(wxCommandEvent& event) {
  switch (event.GetId()) {
    case kIdRecord:
      ToggleRecord();
      break;
    case kIdSnapshot:
      Snapshot();
      break;
    case kIdDetect:
      ToggleDetect();
      break;
    case kIdZones:
      EditZones();
      break;
    case kIdTestRecording: {
      wxFileDialog chooser(this, "Choose a recording to test detection on",
                           wxString::FromUTF8(Context().Settings().Get().aviDir), wxEmptyString,
                           "Videos (*.avi;*.mp4;*.mkv;*.mov)|*.avi;*.mp4;*.mkv;*.mov;*.AVI;*.MP4|"
                           "All files|*",
                           wxFD_OPEN | wxFD_FILE_MUST_EXIST);
      if (chooser.ShowModal() != wxID_OK) break;
      DetectionTestDialog* dialog = DetectionTestDialog::Run(
          this, Context(), Entry().name, chooser.GetPath().utf8_string());
      if (dialog != nullptr) {
        dialog->ShowModal();
        dialog->Destroy();
      }
      break;
    }
    case kIdSchedule: {
      ScheduleDialog dialog(this, Context(), Entry());
      dialog.ShowModal();
      break;
    }
    case kIdVideoProperty:
      if (Device() != nullptr) {
        VideoPropertyDialog dialog(*this);
        dialog.ShowModal();
      }
      break;
    case kIdVideoFormat:
      if (Device() != nullptr) {
        VideoFormatDialog dialog(*this);
        dialog.ShowModal();
      }
      break;
    case kIdHighSpeed:
      camera_.SetHighSpeed(true);
      break;
    case kIdLeisurely:
      camera_.SetHighSpeed(false);
      break;
    default:
      event.Skip();
  }
}

void CameraFrame::OnUpdateUi(wxUpdateUIEvent& event) {
  if (event.GetId() == kIdRecord) {
    event.Check(IsRecording());
    // A recording the device ended by itself (a full disk) no longer shows
    // in the title.
    if (!IsRecording() && title_.EndsWith(", recording...")) SyncTitle();
  }
  if (event.GetId() == kIdDetect) event.Check(IsDetecting());
}

std::unique_ptr<wxMenu> CameraFrame::BuildPopupMenu() {
  auto menu = std::make_unique<wxMenu>();
  auto* mode = new wxMenu;
  mode->AppendRadioItem(kIdLeisurely, "Leisurely");
  mode->AppendRadioItem(kIdHighSpeed, "High speed");
  const bool highSpeed = camera_.HighSpeed();
  mode->Check(highSpeed ? kIdHighSpeed : kIdLeisurely, true);
  menu->Append(kIdCaptureMode, "Video capture mode", mode);
  menu->AppendSeparator();
  menu->Append(kIdVideoProperty, "Video &property..");
  menu->Append(kIdVideoFormat, "Video &format..");
  menu->AppendSeparator();
  menu->AppendCheckItem(kIdRecord, "&Record now!");
  auto addImageItem = [&](int id, const char* text, const char* image) {
    auto* item = new wxMenuItem(menu.get(), id, text);
    const wxBitmap bitmap = Artwork(image, kMenuImageSize);
    if (bitmap.IsOk()) item->SetBitmap(bitmap);
    menu->Append(item);
  };
  addImageItem(kIdSchedule, "Record &schedule..", "menu_schedule");
  menu->AppendSeparator();
  addImageItem(kIdZones, "Set motion sensible &zones..", "menu_zones");
  menu->AppendCheckItem(kIdShowZones, "Show zo&nes");
  menu->Check(kIdShowZones, showZones_);
  menu->AppendCheckItem(kIdShowMotion, "Show &motion");
  menu->Check(kIdShowMotion, showMotion_);
  menu->Append(kIdTestRecording, "&Test detection on a recording..");
  menu->AppendCheckItem(kIdDetect, "&Detect motion now!");
  menu->AppendSeparator();
  addImageItem(kIdSnapshot, "Snaps&hot..", "menu_snapshot");
  menu->Check(kIdRecord, IsRecording());
  menu->Check(kIdDetect, IsDetecting());
  // GTK hides menu images unless told otherwise.
  ShowMenuImages(menu.get());
  return menu;
}

void CameraFrame::OnRightDown(wxMouseEvent& event) {
  host_.CameraActivated(this);
  std::unique_ptr<wxMenu> menu = BuildPopupMenu();
  wxPoint at = event.GetPosition();
  if (event.GetEventObject() == preview_) at = preview_->GetPosition() + at;
  PopupMenu(menu.get(), at);
}

void CameraFrame::OnLeftDown(wxMouseEvent& event) {
  host_.CameraActivated(this);
  event.Skip();
}

void CameraFrame::SyncTitle() {
  const wxString name = wxString::FromUTF8(Entry().name);
  const wxString title = IsRecording() ? name + ", recording..." : name;
  if (title != title_) SetTitleText(title);
}

void CameraFrame::SyncWithCamera() {
  SyncTitle();
  const bool detecting = IsDetecting();
  if (detecting != detectIcon_) ShowDetectIcon(detecting);
  SetMotionMark(Entry().inMotion.load());
}

void CameraFrame::SetTitleText(const wxString& title) {
  title_ = title;
  host_.SetPaneTitle(this, motionMark_ ? title_ + MotionMarkText() : title_);
}

wxString CameraFrame::MotionMarkText() { return wxString::FromUTF8("  \u25cf motion"); }

void CameraFrame::SetMotionMark(bool on) {
  if (on == motionMark_) return;
  motionMark_ = on;
  SetTitleText(title_);
}

void CameraFrame::ShowDetectIcon(bool detecting) {
  detectIcon_ = detecting;
  const wxBitmap icon = Artwork(detecting ? "icon_detect" : "icon_main_16", kPaneIconSize);
  if (icon.IsOk()) host_.SetPaneIcon(this, icon);
}

}  // namespace qmr
