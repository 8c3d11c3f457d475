// The main window: menus, toolbar, status bar, the camera panes, the global
// commands, the start-up actions and the staged shutdown. The cameras and
// the services run below it in the station, which it observes and commands;
// it gives the station its message boxes and calls on the window thread, and
// passes the station's application context on to the dialogs.
#pragma once

#include <wx/aui/framemanager.h>
#include <wx/frame.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/open_dialogs.h"
#include "base/app_context.h"
#include "base/process.h"
#include "camera/camera_host.h"
#include "config/ini_file.h"
#include "config/settings.h"
#include "config/streams_section.h"
#include "station/station.h"

class wxThreadEvent;
class wxToolBar;

namespace qmr {

class CameraFrame;
class EventIndex;

// One message box waiting to be shown on the user-interface thread.
struct MessageBoxRequest {
  std::string text;
  std::string caption;
  long style = 0;
};

class MainFrame : public wxFrame,
                  public AppContext,
                  public CameraHost,
                  public UserInterface,
                  private StationObserver {
 public:
  // Shows a message box; replaced by tests, which cannot answer modal boxes.
  using MessageBoxShower = std::function<void(const MessageBoxRequest&)>;

  static constexpr int kThreadEndTimeoutMs = Station::kThreadEndTimeoutMs;

  // Builds the window, enumerates the cameras, loads the settings and runs
  // the start-up actions (which start the transfer and scheduler threads).
  MainFrame();
  ~MainFrame() override;

  // AppContext: the station's
  SettingsStore& Settings() override { return station_.Settings(); }
  IniFile& SettingsFile() override { return station_.SettingsFile(); }
  AlarmSound& Alarm() override { return station_.Alarm(); }
  DialupConnection& Dialup() override { return station_.Dialup(); }
  TransferQueue& Transfer() override { return station_.Transfer(); }
  const std::vector<std::unique_ptr<CameraEntry>>& Cameras() override {
    return station_.Cameras();
  }
  MqttPublisher* Mqtt() override { return station_.Mqtt(); }
  EventIndex* Events() override { return station_.Events(); }
  // UserInterface (and AppContext)
  void PostMessageBox(const std::string& text, const std::string& caption, long style) override;
  bool RunOnUiThread(std::function<void()> fn, int timeoutMs) override;

  Station& GetStation() { return station_; }
  // View > Events: opens the Events window, or raises the one open; null
  // when there is no event index to show.
  wxFrame* OpenEventsWindow();

  // CameraHost
  AppContext& Context() override { return station_; }
  wxWindow* HostWindow() override { return this; }
  void AddCameraWindow(CameraFrame* window, const wxString& title) override;
  void RemoveCameraWindow(CameraFrame* window) override;
  void SetPaneTitle(wxWindow* window, const wxString& title) override;
  void SetPaneIcon(wxWindow* window, const wxBitmap& icon) override;
  void CameraActivated(CameraFrame* window) override;

  // The camera windows in opening order.
  const std::vector<CameraFrame*>& CameraWindows() const { return cameraWindows_; }
  // The camera the toolbar's camera commands go to, or nullptr.
  CameraFrame* ActiveCameraWindow() const;
  // Has the station open camera `index` and shows it in a new camera
  // window, which is returned whether or not it started; nullptr when the
  // device does not open.
  CameraFrame* OpenCameraWindow(int index);

  // Arranges every camera pane in a grid filling the window.
  void TileCameraWindows();
  // Lets the one camera pane fill the window.
  void MaximiseCameraWindow(CameraFrame* window);

  // Stores the cameras of the camera manager in the settings file and applies
  // them at once: new ones join the camera list (File > New camera opens
  // them), removed ones close their window and leave it. False with a
  // message when the settings file cannot be written. connections (one per
  // listing; none: leave them) go to the network cameras' sections.
  bool ApplyCameraList(const std::vector<StreamListing>& streams,
                       const std::vector<StreamConnection>& connections = {});
  // The cameras listed in the settings file, as the camera manager shows them.
  std::vector<StreamListing> ListedCameras() const;

  // The error text of the new-camera command.
  static std::string NoDeviceText(bool cameraWindowExists);

  void SetMessageBoxShower(MessageBoxShower shower) { showBox_ = std::move(shower); }
  // A message that asks for a compressor first is shown as a question
  // whether to open the Compressor settings; the asker answers it (a Yes/No
  // box by default) and on yes the dialog opens.
  using CompressorOffer = std::function<bool(const MessageBoxRequest&)>;
  void SetCompressorOffer(CompressorOffer offer) { offerCompressor_ = std::move(offer); }
  static bool AsksForCompressor(const std::string& text);
  // True once the shutdown has run (the frame may then close).
  bool ShutDown() const { return stage_ == Stage::kShutDown; }

  wxAuiManager& PaneManager() { return aui_; }

  // Status bar fields after the menu help: the open cameras (frames per
  // second, recording mark), the last motion, the free space of the AVI
  // folder's disk and the sound note.
  enum StatusField {
    kStatusHelp,
    kStatusCameras,
    kStatusMotion,
    kStatusDisk,
    kStatusSound,
    kStatusCount
  };
  // Refreshes the status fields and the cameras' motion marks; a timer runs
  // it about once a second (tests call it directly).
  void RefreshStatus();
  // The disk field: the free space, or a warning when it is below minFreeMb.
  static std::string FreeSpaceText(std::int64_t freeBytes, int minFreeMb);

 private:
  enum class Stage { kRunning, kStopping, kShutDown };

  void BuildToolBar();
  void LoadSettingsAndCameras();
  void RunStartupActions();
  void StartThreads();

  // Quit stages: 0 stops the threads' loops, 1 shuts down, 2 closes.
  void PostQuitStage(int stage);
  void RunShutdown();

  void OnQuit(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnNewCamera(wxCommandEvent& event);
  void OnPlayback(wxCommandEvent& event);
  void OnEvents(wxCommandEvent& event);
  // The event index the Events window shows: this frame's own, opened in
  // the home folder on first use.
  EventIndex* EventsIndex();
  void OnStopAlarm(wxCommandEvent& event);
  void OnCameraCommand(wxCommandEvent& event);
  void OnSettingsDialog(wxCommandEvent& event);
  void OnHelp(wxCommandEvent& event);
  void OnAbout(wxCommandEvent& event);
  void OnShowMessageBox(wxThreadEvent& event);
  void OnStopPoll(wxTimerEvent& event);
  void OnStatusTimer(wxTimerEvent& event);
  void OnPaneClose(wxAuiManagerEvent& event);
  void OnPaneActivated(wxAuiManagerEvent& event);
  void OnSize(wxSizeEvent& event);
  void OnCameraManager(wxCommandEvent& event);
  void OnBackgroundPaint(wxPaintEvent& event);

  CameraFrame* FindCameraWindow(const CameraEntry& entry) const;
  CameraFrame* FindCameraWindow(const Camera& camera) const;

  // StationObserver
  void CameraOpened(Camera& camera) override;
  void CameraClosing(Camera& camera) override;

  // The cameras and services; destroyed after the members below.
  Station station_;
  std::unique_ptr<EventIndex> ownIndex_;
  wxWeakRef<wxFrame> eventsWindow_;
  std::vector<CameraFrame*> cameraWindows_;

  wxAuiManager aui_;
  wxWindow* background_ = nullptr;
  CameraFrame* activeCamera_ = nullptr;
  int paneSerial_ = 0;
  bool tiled_ = false;  // the panes are kept in a grid
  int tileRowBase_ = 0;
  wxSize lastTiledSize_;

  std::deque<MessageBoxRequest> waitingBoxes_;  // UI thread only
  bool showingBox_ = false;
  MessageBoxShower showBox_;
  CompressorOffer offerCompressor_;

  Stage stage_ = Stage::kRunning;
  bool stagesStarted_ = false;
  wxTimer stopPoll_;
  // The status refresh: its timer and each camera's frame count and time at
  // the previous refresh, for the frames per second.
  struct FrameCount {
    std::uint64_t frames = 0;
    std::int64_t atMs = 0;
    double fps = 0;
  };
  wxTimer statusTimer_;
  std::map<const CameraFrame*, FrameCount> frameCounts_;
  OpenDialogs openDialogs_;
};

}  // namespace qmr
