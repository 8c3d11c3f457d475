// The Events window: what the cameras recorded, a day at a time. A camera
// and a day choose what is shown: a 24-hour strip of recorded time and
// motion, the list of events (a small picture, start, length, kind, camera,
// keep mark) and a player that plays the day's recordings one after the
// other, at 1x to 16x, frame by frame, or from where the strip is clicked,
// showing the time stamp stored with each frame. A range can be exported as
// a clip without re-encoding; an event can be kept from the storage keeper,
// deleted, opened in the desktop's player or shown in its folder.
//
// The index is read, and files are decoded, exported and deleted, on worker
// threads: the window never waits for a disk. A damaged or missing file or
// an index that cannot be read leaves the window open with a line saying
// what could not be shown.
#pragma once

#include <wx/frame.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "capture/recording_player.h"
#include "storage/event_day.h"

class wxButton;
class wxChoice;
class wxDateEvent;
class wxDatePickerCtrl;
class wxPanel;
class wxStaticText;

namespace qmr {

class EventIndex;
class ThumbnailCache;
class TimelineStrip;

class EventsWindow : public wxFrame {
 public:
  static constexpr int kThumbWidth = 96;
  static constexpr int kThumbHeight = 72;

  // index must outlive the window. cacheFolder holds the small pictures.
  EventsWindow(wxWindow* parent, EventIndex& index, const std::string& cacheFolder);
  ~EventsWindow() override;

  // What is shown: camera "" is every camera. Loads on the worker.
  void ShowDay(const std::string& camera, int year, int month, int day);
  // The day last loaded (for tests and the strip).
  const EventDay& Day() const { return day_; }
  bool Loading() const { return loading_; }
  // Plays the day's recordings from this wall-clock time.
  void SeekTo(std::int64_t ms);
  void SelectLine(long line);
  long SelectedLine() const;
  // The status line: what could not be shown, what was done.
  wxString StatusText() const;
  // The stamp shown under the picture.
  wxString StampText() const;
  // The time of the picture shown (-1: none).
  std::int64_t ShownMs() const { return shownMs_; }
  // Thumbnails placed in the list so far.
  int ThumbnailsShown() const { return thumbsShown_; }

  // The commands behind the buttons, without their questions (for tests):
  // keep or unkeep the selected event, delete it with its files, export
  // [fromMs, toMs) of the recording under fromMs into target.
  void SetKeepSelected(bool keep);
  void DeleteSelected();
  void ExportRange(std::int64_t fromMs, std::int64_t toMs, const std::string& target);
  // True when no job of the worker is waiting or running.
  bool Idle() const;

 private:
  class EventList;
  void Post(std::function<void()> job);
  void RunWorker();
  void Loaded(EventDay day, std::vector<std::string> cameras, std::uint64_t generation);
  void Reload();
  void SetStatus(const wxString& text);
  void UpdateButtons();
  const EventLine* Selected() const;
  std::vector<PlaybackItem> ItemsFor(const std::string& camera) const;
  void PlayCamera(const std::string& camera, std::int64_t fromMs);
  void FrameArrived(const PlayerFrame& frame, std::int64_t wallMs);
  void ShowLatestFrame();
  void ThumbnailArrived(std::int64_t id, const PlayerFrame& picture);
  void OnPaintPicture(wxPaintEvent& event);
  void OnFilter(wxCommandEvent& event);
  void OnDate(wxDateEvent& event);
  void OnSelect(wxListEvent& event);
  void OnPlayPause(wxCommandEvent& event);
  void OnExport(wxCommandEvent& event);
  void OnDelete(wxCommandEvent& event);
  void OnOpenInPlayer(wxCommandEvent& event);
  void OnShowInFolder(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  std::string PlayingCamera() const;

  EventIndex& index_;
  EventDay day_;
  std::string camera_;  // the filter: "" every camera
  int year_ = 0, month_ = 0, dayOfMonth_ = 0;
  std::atomic<std::uint64_t> generation_{0};
  bool loading_ = false;
  std::string playingCamera_;
  std::int64_t markIn_ = -1, markOut_ = -1;
  std::int64_t shownMs_ = -1;
  int thumbsShown_ = 0;
  std::map<std::int64_t, int> thumbImage_;  // event id -> image in the list's image list

  wxChoice* cameraChoice_ = nullptr;
  wxDatePickerCtrl* datePicker_ = nullptr;
  TimelineStrip* strip_ = nullptr;
  EventList* list_ = nullptr;
  wxImageList images_;
  wxPanel* picture_ = nullptr;
  wxImage shownImage_;
  wxStaticText* stamp_ = nullptr;
  wxStaticText* status_ = nullptr;
  wxButton* playButton_ = nullptr;
  wxChoice* speedChoice_ = nullptr;
  wxButton* keepButton_ = nullptr;
  std::vector<wxButton*> eventButtons_;  // need a selected event

  // The worker: index reads and changes, exports, deletions.
  mutable std::mutex jobsMutex_;
  std::condition_variable jobsWake_;
  std::deque<std::function<void()>> jobs_;
  bool jobRunning_ = false;
  bool quit_ = false;
  std::thread worker_;

  // The newest frame of the playback thread, waiting for the window thread.
  std::mutex frameMutex_;
  PlayerFrame latest_;
  std::int64_t latestWall_ = -1;
  bool framePending_ = false;

  std::unique_ptr<ThumbnailCache> thumbs_;
  std::unique_ptr<PlaybackSession> session_;
};

}  // namespace qmr
