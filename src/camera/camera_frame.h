// The window of one opened camera: a pane of the main frame that shows the
// live picture of a station's camera and offers the camera's commands
// (record, snapshot, detect, zones, schedule, video format and properties,
// capture mode) in its pop-up menu, which it sends to the camera. Its
// caption says when the camera records and its icon when it detects.
#pragma once

#include <wx/panel.h>
#include <wx/timer.h>

#include <memory>
#include <string>

namespace qmr {

class AppContext;
class Camera;
class CameraEntry;
class CameraHost;
class CaptureDevice;
class MotionDetector;
class PreviewPane;
class VideoFrame;

class CameraFrame : public wxPanel {
 public:
  // Command identifiers shared with the main frame's menus and toolbar.
  static constexpr int kIdRecord = 6104;
  static constexpr int kIdSnapshot = 6105;
  static constexpr int kIdDetect = 6106;
  static constexpr int kIdZones = 6107;
  static constexpr int kIdSchedule = 6108;
  static constexpr int kIdVideoProperty = 6119;
  static constexpr int kIdCaptureMode = 6120;
  static constexpr int kIdHighSpeed = 6121;
  static constexpr int kIdLeisurely = 6122;
  static constexpr int kIdVideoFormat = 6123;
  static constexpr int kIdShowZones = 6130;
  static constexpr int kIdShowMotion = 6131;
  static constexpr int kIdTestRecording = 6132;
  // How often "Show motion" takes the detector's view.
  static constexpr int kMotionViewMs = 200;
  // How long the snapshot and zone commands wait for a frame.
  static constexpr int kFrameWaitMs = 2000;

  // Creates the window of camera as a child of the host's window, shows the
  // camera's picture and registers it as a pane titled with the camera's
  // name.
  CameraFrame(CameraHost& host, Camera& camera);
  // Lets go of the camera's picture and leaves the host, which closes the
  // camera.
  ~CameraFrame() override;

  // Starts the camera on an opened device (replacing its earlier one): the
  // camera applies its stored settings and starts capture. False when the
  // device does not start (the window stays, empty).
  bool Start(std::unique_ptr<CaptureDevice> device);
  // Starts or stops the manual recording. Failures go to the user as error
  // boxes when interactive, else to the log file.
  bool SetRecord(bool on, bool interactive);
  bool SetDetect(bool on);

  bool IsRecording() const;
  bool IsDetecting() const;
  CameraEntry& Entry();
  Camera& GetCamera() { return camera_; }
  CameraHost& Host() { return host_; }
  AppContext& Context();
  CaptureDevice* Device();
  MotionDetector* Detector();
  PreviewPane* Preview() { return preview_; }
  const wxString& Title() const { return title_; }
  bool ShowsDetectIcon() const { return detectIcon_; }

  // The pop-up menu with its check and radio states as they are now.
  std::unique_ptr<wxMenu> BuildPopupMenu();
  // The record and detect commands as the menu and toolbar run them.
  void ToggleRecord();
  void ToggleDetect();
  // Asks the device for its next frame (at most kFrameWaitMs); false when
  // none came.
  bool GrabFrame(VideoFrame& frame);
  // Puts the caption in line with the camera (a format change that restarts
  // the device ends its recording; the scheduler starts recordings).
  void SyncTitle();
  // Caption, icon and motion mark as the camera is now; the main frame
  // calls it about once a second.
  void SyncWithCamera();
  // Marks the pane caption during a motion period (" ● motion" after the
  // title).
  void SetMotionMark(bool on);
  bool MotionMark() const { return motionMark_; }
  static wxString MotionMarkText();
  // "Show zones": the detector's zones outlined over the live picture.
  void SetShowZones(bool on);
  bool ShowsZones() const { return showZones_; }
  // "Show motion": what the detector saw at its checks, over the live
  // picture. UpdateMotionOverlay takes the newest view (a timer calls it).
  void SetShowMotion(bool on);
  bool ShowsMotion() const { return showMotion_; }
  void UpdateMotionOverlay();
  // The zone editor's OK applies the new zones; detection that ran before
  // runs again with them.
  void ZonesEdited(bool wasDetecting);

 private:
  void OnCommand(wxCommandEvent& event);
  void OnUpdateUi(wxUpdateUIEvent& event);
  void OnRightDown(wxMouseEvent& event);
  void OnLeftDown(wxMouseEvent& event);
  void Snapshot();
  void EditZones();
  void SetTitleText(const wxString& title);
  void ShowDetectIcon(bool detecting);
  // A failure message: an error box when interactive, a log entry otherwise.
  void Report(const std::string& text, bool interactive);

  CameraHost& host_;
  Camera& camera_;
  PreviewPane* preview_ = nullptr;
  wxString title_;
  bool detectIcon_ = false;
  bool motionMark_ = false;
  bool showZones_ = false;
  bool showMotion_ = false;
  wxTimer motionTimer_;
};

}  // namespace qmr
