/*
 * Runs the Events window: a camera filter and a day pick an EventDay, which feeds a timeline
 * strip, a virtual event list with thumbnails, and a playback panel. Index reads, keep changes,
 * deletions and exports run as jobs on one worker thread; each job hands its result back to the
 * window thread with CallAfter. Every Reload bumps a generation counter, so that only the newest
 * load is applied. Thumbnails and playback frames come through callbacks from ThumbnailCache and
 * PlaybackSession. Playback frames are merged so that at most one repaint is waiting at a time.
 * The destructor ends those callback sources and the worker before the window's members go away.
 */
#include "dialogs/events_window.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/dateevt.h>
#include <wx/dcbuffer.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "capture/thumbnail_cache.h"
#include "dialogs/timeline_strip.h"
#include "recording/clip_export.h"
#include "storage/event_index.h"

namespace qmr {

namespace {

// Command ids start above wxID_HIGHEST so they cannot clash with stock ids. kIdDayBack and
// kIdDayOn must stay next to each other, because one handler is bound to the range between them.
enum {
  kIdPlay = wxID_HIGHEST + 1,
  kIdStep,
  kIdMarkIn,
  kIdMarkOut,
  kIdExport,
  kIdKeep,
  kIdDelete,
  kIdOpenPlayer,
  kIdShowFolder,
  kIdDayBack,
  kIdDayOn,
};

// The speed choice's items are built from this table in this order, so a selection index maps
// straight to a speed here.
constexpr int kSpeeds[] = {1, 2, 4, 8, 16};

// "09:37:17.431"
std::string ClockText(std::int64_t ms, bool withDate = false) {
  // Whole seconds go through localtime_r for the clock fields, and the remainder gives the
  // milliseconds, so 431 ms past a second prints as ".431".
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[48];
  if (withDate) {
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
  } else {
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms % 1000));
  }
  return text;
}

// Both helpers convert through UTF-8, so camera names and paths survive the round trip between
// std::string and wxString.
wxString U(const std::string& s) { return wxString::FromUTF8(s); }
std::string S(const wxString& s) { return s.ToStdString(wxConvUTF8); }

// A picture padded to the list's picture size.
wxBitmap ThumbBitmap(const wxImage& image) {
  // Only pictures larger than the thumbnail are shrunk, by the smaller of the two ratios. A
  // 640x360 picture gets min(0.15, 0.2) = 0.15 and becomes 96x54. Smaller pictures keep their
  // size.
  const int w = EventsWindow::kThumbWidth, h = EventsWindow::kThumbHeight;
  wxImage fitted = image;
  if (fitted.GetWidth() > w || fitted.GetHeight() > h) {
    const double scale = std::min(static_cast<double>(w) / fitted.GetWidth(),
                                  static_cast<double>(h) / fitted.GetHeight());
    fitted.Rescale(std::max(1, static_cast<int>(fitted.GetWidth() * scale)),
                   std::max(1, static_cast<int>(fitted.GetHeight() * scale)), wxIMAGE_QUALITY_NORMAL);
  }
  // Resize pads to exactly 96x72 with dark grey and centres the picture. The 96x54 example sits at
  // offset (0, 9).
  fitted.Resize(wxSize(w, h), wxPoint((w - fitted.GetWidth()) / 2, (h - fitted.GetHeight()) / 2),
                40, 40, 40);
  return wxBitmap(fitted);
}

// Builds a flat placeholder of thumbnail size. With cross set, two diagonals are drawn from
// (32,20) to (63,51) and from (63,20) to (32,51).
wxImage Plain(int r, int g, int b, bool cross) {
  wxImage image(EventsWindow::kThumbWidth, EventsWindow::kThumbHeight);
  image.SetRGB(wxRect(0, 0, image.GetWidth(), image.GetHeight()), r, g, b);
  if (cross) {
    for (int i = 20; i < 52; ++i) {
      image.SetRGB(i + 12, i, 220, 220, 220);
      image.SetRGB(83 - i, i, 220, 220, 220);
    }
  }
  return image;
}

}  // namespace

// The list of events: a virtual list that reads its lines from the day.
class EventsWindow::EventList : public wxListView {
 public:
  EventList(wxWindow* parent, EventsWindow& owner)
      : wxListView(parent, wxID_ANY, wxDefaultPosition, wxSize(460, -1),
                   wxLC_REPORT | wxLC_VIRTUAL | wxLC_SINGLE_SEL),
        owner_(owner) {
    AppendColumn("", wxLIST_FORMAT_LEFT, kThumbWidth + 10);
    AppendColumn("Start", wxLIST_FORMAT_LEFT, 70);
    AppendColumn("Length", wxLIST_FORMAT_RIGHT, 60);
    AppendColumn("Kind", wxLIST_FORMAT_LEFT, 100);
    AppendColumn("Camera", wxLIST_FORMAT_LEFT, 110);
    AppendColumn("Keep", wxLIST_FORMAT_LEFT, 45);
  }

 private:
  // The list is virtual, so text is asked for per cell. The index is checked against day_.lines
  // because the item count and day_ are updated separately. Column 0 holds only the image.
  wxString OnGetItemText(long item, long column) const override {
    const auto& lines = owner_.day_.lines;
    if (item < 0 || item >= static_cast<long>(lines.size())) return "";
    const EventLine& l = lines[item];
    switch (column) {
      case 1: return l.startText;
      case 2: return l.lengthText;
      case 3: return l.kindText;
      case 4: return U(l.camera);
      case 5: return l.keep ? "yes" : "";
      default: return "";
    }
  }
  // Ids without an entry in thumbImage_ show image 0, the "being made" placeholder, until
  // ThumbnailArrived records a real index.
  int OnGetItemImage(long item) const override {
    const auto& lines = owner_.day_.lines;
    if (item < 0 || item >= static_cast<long>(lines.size())) return -1;
    const auto it = owner_.thumbImage_.find(lines[item].id);
    return it != owner_.thumbImage_.end() ? it->second : 0;
  }
  EventsWindow& owner_;
};

EventsWindow::EventsWindow(wxWindow* parent, EventIndex& index, const std::string& cacheFolder)
    : wxFrame(parent, wxID_ANY, "Events", wxDefaultPosition, wxSize(1100, 720)),
      index_(index),
      images_(kThumbWidth, kThumbHeight, false) {
  // These two placeholders are added first, so their indices stay 0 and 1. Every real thumbnail
  // added later gets index 2 or higher.
  images_.Add(wxBitmap(Plain(60, 60, 60, false)));  // 0: being made
  images_.Add(wxBitmap(Plain(70, 30, 30, true)));   // 1: none to be had
  auto* root = new wxPanel(this);
  auto* top = new wxBoxSizer(wxHORIZONTAL);
  top->Add(new wxStaticText(root, wxID_ANY, "Camera:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
  cameraChoice_ = new wxChoice(root, wxID_ANY, wxDefaultPosition, wxSize(180, -1));
  cameraChoice_->Append("All cameras");
  cameraChoice_->SetSelection(0);
  top->Add(cameraChoice_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
  top->Add(new wxStaticText(root, wxID_ANY, "Day:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 4);
  top->Add(new wxButton(root, kIdDayBack, "<", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT), 0,
           wxALIGN_CENTER_VERTICAL);
  datePicker_ = new wxDatePickerCtrl(root, wxID_ANY, wxDateTime::Today(), wxDefaultPosition,
                                     wxDefaultSize, wxDP_DROPDOWN | wxDP_SHOWCENTURY);
  top->Add(datePicker_, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 2);
  top->Add(new wxButton(root, kIdDayOn, ">", wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT), 0,
           wxALIGN_CENTER_VERTICAL);

  strip_ = new TimelineStrip(root);
  // A click on the strip goes through SeekTo, which picks the camera to play.
  strip_->OnSeek([this](std::int64_t ms) { SeekTo(ms); });

  list_ = new EventList(root, *this);
  list_->SetImageList(&images_, wxIMAGE_LIST_SMALL);

  auto* right = new wxBoxSizer(wxVERTICAL);
  picture_ = new wxPanel(root, wxID_ANY, wxDefaultPosition, wxSize(480, 360));
  picture_->SetBackgroundStyle(wxBG_STYLE_PAINT);
  picture_->Bind(wxEVT_PAINT, &EventsWindow::OnPaintPicture, this);
  // The playback session is told the panel's new size on every resize. It may be null while the
  // window is torn down.
  picture_->Bind(wxEVT_SIZE, [this](wxSizeEvent& e) {
    if (session_) session_->SetMaxSize(e.GetSize().GetWidth(), e.GetSize().GetHeight());
    picture_->Refresh();
    e.Skip();
  });
  right->Add(picture_, 1, wxEXPAND);
  stamp_ = new wxStaticText(root, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                            wxST_NO_AUTORESIZE | wxALIGN_CENTRE_HORIZONTAL);
  right->Add(stamp_, 0, wxEXPAND | wxTOP | wxBOTTOM, 4);
  auto* play = new wxBoxSizer(wxHORIZONTAL);
  playButton_ = new wxButton(root, kIdPlay, "Play");
  play->Add(playButton_);
  play->Add(new wxButton(root, kIdStep, "Step"), 0, wxLEFT, 4);
  speedChoice_ = new wxChoice(root, wxID_ANY);
  for (int s : kSpeeds) speedChoice_->Append(wxString::Format("%dx", s));
  speedChoice_->SetSelection(0);
  play->Add(speedChoice_, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 4);
  play->Add(new wxButton(root, kIdMarkIn, "Mark in"), 0, wxLEFT, 12);
  play->Add(new wxButton(root, kIdMarkOut, "Mark out"), 0, wxLEFT, 4);
  right->Add(play, 0, wxBOTTOM, 4);
  auto* actions = new wxBoxSizer(wxHORIZONTAL);
  // Every action button is collected so that UpdateButtons can enable them only while an event is
  // selected.
  auto addAction = [&](int id, const char* label) {
    auto* b = new wxButton(root, id, label);
    actions->Add(b, 0, wxRIGHT, 4);
    eventButtons_.push_back(b);
    return b;
  };
  addAction(kIdExport, "Export clip...");
  keepButton_ = addAction(kIdKeep, "Keep");
  addAction(kIdDelete, "Delete");
  addAction(kIdOpenPlayer, "Open in player");
  addAction(kIdShowFolder, "Show in folder");
  right->Add(actions);

  auto* middle = new wxBoxSizer(wxHORIZONTAL);
  middle->Add(list_, 0, wxEXPAND | wxRIGHT, 6);
  middle->Add(right, 1, wxEXPAND);
  status_ = new wxStaticText(root, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                             wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  sizer->Add(top, 0, wxALL, 6);
  sizer->Add(strip_, 0, wxEXPAND | wxLEFT | wxRIGHT, 6);
  sizer->Add(middle, 1, wxEXPAND | wxALL, 6);
  sizer->Add(status_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
  root->SetSizer(sizer);

  cameraChoice_->Bind(wxEVT_CHOICE, &EventsWindow::OnFilter, this);
  datePicker_->Bind(wxEVT_DATE_CHANGED, &EventsWindow::OnDate, this);
  // A negative selection (none) is ignored rather than used as an index into kSpeeds.
  speedChoice_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
    const int i = speedChoice_->GetSelection();
    if (session_ && i >= 0) session_->SetSpeed(kSpeeds[i]);
  });
  list_->Bind(wxEVT_LIST_ITEM_SELECTED, &EventsWindow::OnSelect, this);
  list_->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) { UpdateButtons(); });
  list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) {
    if (session_) session_->Play();
    playButton_->SetLabel("Pause");
  });
  Bind(wxEVT_BUTTON, &EventsWindow::OnPlayPause, this, kIdPlay);
  // Step with nothing playing first loads the selected event's camera at its start instead of
  // stepping. A step leaves playback paused, hence the "Play" label.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (playingCamera_.empty()) {
      if (const EventLine* l = Selected()) PlayCamera(l->camera, l->startMs);
      return;
    }
    session_->Step();
    playButton_->SetLabel("Play");
  }, kIdStep);
  // The in-mark takes the shown frame's time. An out-mark not after it is dropped. The strip then
  // shows a zero-width range at the in-mark: with the out-mark at 10:00:05 and the in-mark set at
  // 10:00:07, the out-mark becomes -1 and the range is (10:00:07, 10:00:07).
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    markIn_ = shownMs_;
    if (markOut_ <= markIn_) markOut_ = -1;
    strip_->SetRange(markIn_, markOut_ > markIn_ ? markOut_ : markIn_);
    SetStatus("Export from " + U(ClockText(markIn_)));
  }, kIdMarkIn);
  // The mirror of mark in: an in-mark not before the new out-mark is reset to -1 before the range
  // is drawn.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    markOut_ = shownMs_;
    if (markIn_ >= markOut_) markIn_ = -1;
    strip_->SetRange(markIn_, markOut_);
    SetStatus("Export up to " + U(ClockText(markOut_)));
  }, kIdMarkOut);
  Bind(wxEVT_BUTTON, &EventsWindow::OnExport, this, kIdExport);
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (const EventLine* l = Selected()) SetKeepSelected(!l->keep);
  }, kIdKeep);
  Bind(wxEVT_BUTTON, &EventsWindow::OnDelete, this, kIdDelete);
  Bind(wxEVT_BUTTON, &EventsWindow::OnOpenInPlayer, this, kIdOpenPlayer);
  Bind(wxEVT_BUTTON, &EventsWindow::OnShowInFolder, this, kIdShowFolder);
  // One handler serves both day buttons through the id range. It moves the picker by one day and
  // reloads with the current camera filter.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) {
    wxDateTime d = datePicker_->GetValue();
    d += wxDateSpan::Days(e.GetId() == kIdDayBack ? -1 : 1);
    datePicker_->SetValue(d);
    ShowDay(camera_, d.GetYear(), d.GetMonth() + 1, d.GetDay());
  }, kIdDayBack, kIdDayOn);
  Bind(wxEVT_CLOSE_WINDOW, &EventsWindow::OnClose, this);

  // The worker starts before the thumbnail cache and the session exist. Only Reload, from ShowDay
  // below, posts jobs that use the index, and it runs after both are built.
  worker_ = std::thread([this] { RunWorker(); });
  thumbs_ = std::make_unique<ThumbnailCache>(
      cacheFolder, kThumbWidth, kThumbHeight,
      [this](std::int64_t id, const PlayerFrame& picture, const std::string&) {
        auto copy = std::make_shared<PlayerFrame>(picture);
        CallAfter([this, id, copy] { ThumbnailArrived(id, *copy); });
      });
  // Frames go to FrameArrived, which does its own hand-over. Status text is deferred with
  // CallAfter before it touches the label.
  session_ = std::make_unique<PlaybackSession>(
      [this](const PlayerFrame& frame, std::int64_t wall) { FrameArrived(frame, wall); },
      [this](const std::string& text) { CallAfter([this, text] { SetStatus(U(text)); }); });
  session_->SetMaxSize(480, 360);
  UpdateButtons();
  const wxDateTime today = wxDateTime::Today();
  // The window opens on today with every camera shown.
  ShowDay("", today.GetYear(), today.GetMonth() + 1, today.GetDay());
}

EventsWindow::~EventsWindow() {
  // The threads call back into this window: they end first.
  session_.reset();
  // Both sources of callbacks into this window are destroyed before the worker is stopped and
  // before the member widgets go.
  thumbs_.reset();
  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    quit_ = true;
    // Waiting jobs are discarded, not run. A job already running finishes before join returns.
    jobs_.clear();
  }
  jobsWake_.notify_all();
  worker_.join();
  // The list is detached from images_, which is a member rather than owned by the list, before the
  // members are destroyed.
  list_->SetImageList(nullptr, wxIMAGE_LIST_SMALL);
}

void EventsWindow::Post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    jobs_.push_back(std::move(job));
  }
  // Jobs run one at a time in posting order on the single worker thread.
  jobsWake_.notify_all();
}

bool EventsWindow::Idle() const {
  std::lock_guard<std::mutex> lock(jobsMutex_);
  // jobRunning_ counts too, because a job is popped from the queue before it runs.
  return jobs_.empty() && !jobRunning_;
}

void EventsWindow::RunWorker() {
  std::unique_lock<std::mutex> lock(jobsMutex_);
  // The mutex is held except while a job runs. Jobs may therefore call Post themselves without
  // deadlocking. The wait loops back to check quit_ again after every wake-up.
  while (!quit_) {
    if (jobs_.empty()) {
      jobsWake_.wait(lock);
      continue;
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    jobRunning_ = true;
    lock.unlock();
    job();
    lock.lock();
    jobRunning_ = false;
  }
}

void EventsWindow::ShowDay(const std::string& camera, int year, int month, int day) {
  // The choice is stored before Reload, which reads these members and copies them into the job.
  camera_ = camera;
  year_ = year;
  month_ = month;
  dayOfMonth_ = day;
  Reload();
}

void EventsWindow::Reload() {
  // Each reload gets a new generation. Loaded drops any result whose generation is no longer the
  // newest, so a slow earlier load cannot overwrite a later choice.
  const std::uint64_t generation = ++generation_;
  loading_ = true;
  const std::string camera = camera_;
  const int y = year_, m = month_, d = dayOfMonth_;
  // Only copies go into the job, so later changes to camera_ or the date cannot affect a load
  // already queued.
  Post([this, camera, y, m, d, generation] {
    EventDay day = LoadEventDay(index_, camera, y, m, d, NowMs());
    std::vector<std::string> cameras = index_.Cameras();
    // The results are moved into a shared_ptr because the deferred call needs a copyable capture.
    auto result = std::make_shared<std::pair<EventDay, std::vector<std::string>>>(
        std::move(day), std::move(cameras));
    CallAfter([this, result, generation] {
      Loaded(std::move(result->first), std::move(result->second), generation);
    });
  });
}

void EventsWindow::Loaded(EventDay day, std::vector<std::string> cameras, std::uint64_t generation) {
  if (generation != generation_) return;  // a newer choice is on its way
  loading_ = false;
  // The selection is remembered by event id, not by row, because rows may shift in the new day.
  const long selectedId = Selected() != nullptr ? static_cast<long>(Selected()->id) : -1;
  day_ = std::move(day);
  // The camera list: every camera of the index, the chosen one kept.
  cameraChoice_->Freeze();
  cameraChoice_->Clear();
  cameraChoice_->Append("All cameras");
  int pick = 0;
  // A filter camera missing from the index is still appended, so that the choice can keep showing
  // it instead of falling back to "All cameras".
  if (!camera_.empty() && std::find(cameras.begin(), cameras.end(), camera_) == cameras.end()) {
    cameras.push_back(camera_);
  }
  for (const std::string& c : cameras) {
    cameraChoice_->Append(U(c));
    if (c == camera_) pick = static_cast<int>(cameraChoice_->GetCount()) - 1;
  }
  cameraChoice_->SetSelection(pick);
  cameraChoice_->Thaw();
  // The picker is set from the stored day. Loads started by the filter or the day buttons
  // therefore leave it showing the day that was loaded.
  datePicker_->SetValue(wxDateTime(static_cast<wxDateTime::wxDateTime_t>(dayOfMonth_),
                                   static_cast<wxDateTime::Month>(month_ - 1), year_));
  strip_->SetDay(day_.dayFromMs, day_.dayToMs, day_.recorded, day_.motion);
  list_->SetItemCount(static_cast<long>(day_.lines.size()));
  list_->Refresh();
  long reselect = -1;
  for (std::size_t i = 0; i < day_.lines.size(); ++i) {
    if (static_cast<long>(day_.lines[i].id) == selectedId) reselect = static_cast<long>(i);
  }
  // If the remembered event is gone, every selection is cleared rather than left on whatever row
  // now sits there.
  if (reselect >= 0) {
    list_->SetItemState(reselect, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
  } else if (list_->GetSelectedItemCount() > 0) {
    for (long i = list_->GetFirstSelected(); i >= 0; i = list_->GetNextSelected(i)) {
      list_->SetItemState(i, 0, wxLIST_STATE_SELECTED);
    }
  }
  if (!day_.error.empty()) {
    SetStatus("The event index cannot be read: " + U(day_.error));
  } else {
    SetStatus(wxString::Format("%zu events", day_.lines.size()));
  }
  // The pictures, the first lines first.
  thumbs_->Clear();
  for (auto it = day_.lines.rbegin(); it != day_.lines.rend(); ++it) {
    if (thumbImage_.count(it->id) != 0) continue;
    const std::string& source = !it->picture.empty() ? it->picture : it->recording;
    if (source.empty()) {
      thumbImage_[it->id] = 1;
      continue;
    }
    thumbs_->Request(it->id, source);
  }
  // Playback follows the new day's files of its camera.
  if (!playingCamera_.empty()) session_->SetItems(ItemsFor(playingCamera_));
  UpdateButtons();
}

void EventsWindow::ThumbnailArrived(std::int64_t id, const PlayerFrame& picture) {
  int image = 1;
  // A picture with no width gets image 1. Otherwise the RGB bytes are copied into the wxImage's
  // buffer, which also holds 3 bytes per pixel, and the bitmap is appended to images_.
  if (picture.width > 0) {
    wxImage img(picture.width, picture.height);
    std::memcpy(img.GetData(), picture.rgb.data(), picture.rgb.size());
    image = images_.Add(ThumbBitmap(img));
    ++thumbsShown_;
  }
  thumbImage_[id] = image;
  // Every row carrying that id is redrawn, since the list only asks for images when a row is
  // painted.
  for (std::size_t i = 0; i < day_.lines.size(); ++i) {
    if (day_.lines[i].id == id) list_->RefreshItem(static_cast<long>(i));
  }
}

void EventsWindow::SetStatus(const wxString& text) { status_->SetLabel(text); }
wxString EventsWindow::StatusText() const { return status_->GetLabel(); }
wxString EventsWindow::StampText() const { return stamp_->GetLabel(); }

long EventsWindow::SelectedLine() const { return list_->GetFirstSelected(); }

// Returns null with no selection, or when the selected row lies beyond day_.lines. The pointer is
// only valid until day_ is next replaced.
const EventLine* EventsWindow::Selected() const {
  const long i = list_->GetFirstSelected();
  if (i < 0 || i >= static_cast<long>(day_.lines.size())) return nullptr;
  return &day_.lines[i];
}

void EventsWindow::SelectLine(long line) {
  if (line < 0 || line >= static_cast<long>(day_.lines.size())) return;
  list_->SetItemState(line, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                      wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  list_->EnsureVisible(line);
}

void EventsWindow::UpdateButtons() {
  const EventLine* l = Selected();
  for (wxButton* b : eventButtons_) b->Enable(l != nullptr);
  keepButton_->SetLabel(l != nullptr && l->keep ? "Unkeep" : "Keep");
}

std::vector<PlaybackItem> EventsWindow::ItemsFor(const std::string& camera) const {
  std::vector<PlaybackItem> items;
  for (const EventLine& l : day_.lines) {
    // Lines of other cameras and picture-only events give no playback item.
    if (l.camera != camera || l.recording.empty()) continue;
    // A motion period marked on a round-the-clock recording names the same
    // file: it is played once.
    if (std::any_of(items.begin(), items.end(),
                    [&](const PlaybackItem& i) { return i.path == l.recording; })) {
      continue;
    }
    items.push_back({l.recording, l.startMs, l.endMs});
  }
  // Sorting by start makes playback run through the day's files in time order, whatever the line
  // order.
  std::sort(items.begin(), items.end(),
            [](const PlaybackItem& a, const PlaybackItem& b) { return a.startMs < b.startMs; });
  return items;
}

std::string EventsWindow::PlayingCamera() const { return playingCamera_; }

void EventsWindow::PlayCamera(const std::string& camera, std::int64_t fromMs) {
  // The item list is rebuilt only when the camera changes. A seek within the same camera keeps the
  // session's items.
  if (camera != playingCamera_) {
    playingCamera_ = camera;
    session_->SetItems(ItemsFor(camera));
    playButton_->SetLabel("Play");
  }
  session_->SeekTo(fromMs);
}

void EventsWindow::SeekTo(std::int64_t ms) {
  // A camera filter wins over the camera already playing.
  std::string camera = playingCamera_;
  if (!camera_.empty()) camera = camera_;
  if (camera.empty()) {
    // Every camera shown: the one that recorded at that time.
    for (const EventLine& l : day_.lines) {
      // The last recording line whose span holds ms wins. A span with endMs < 0 is open-ended and
      // holds every later time.
      if (!l.recording.empty() && l.startMs <= ms && (l.endMs < 0 || ms < l.endMs)) camera = l.camera;
    }
    // Fallbacks when no recording holds that time: first the selected event's camera, then the
    // first line that has a recording.
    if (camera.empty() && Selected() != nullptr) camera = Selected()->camera;
    if (camera.empty()) {
      for (const EventLine& l : day_.lines) {
        if (!l.recording.empty()) {
          camera = l.camera;
          break;
        }
      }
    }
  }
  if (camera.empty()) {
    SetStatus("Nothing was recorded on this day");
    return;
  }
  PlayCamera(camera, ms);
}

void EventsWindow::FrameArrived(const PlayerFrame& frame, std::int64_t wallMs) {
  // frameMutex_ guards the hand-over to the window thread. A newer frame overwrites an unshown
  // one, and framePending_ keeps at most one CallAfter queued.
  std::lock_guard<std::mutex> lock(frameMutex_);
  latest_ = frame;
  latestWall_ = wallMs;
  if (!framePending_) {
    framePending_ = true;
    CallAfter([this] { ShowLatestFrame(); });
  }
}

void EventsWindow::ShowLatestFrame() {
  PlayerFrame frame;
  std::int64_t wall = -1;
  {
    std::lock_guard<std::mutex> lock(frameMutex_);
    // The frame is moved out and the pending flag cleared under the lock. The next frame to arrive
    // then schedules a fresh call.
    frame = std::move(latest_);
    wall = latestWall_;
    framePending_ = false;
  }
  if (frame.width <= 0) return;
  shownImage_ = wxImage(frame.width, frame.height);
  std::memcpy(shownImage_.GetData(), frame.rgb.data(), frame.rgb.size());
  shownMs_ = wall;
  // The recording's own stamp when it has one, else the time of the frame.
  stamp_->SetLabel(frame.stamp.empty() ? U(ClockText(wall, true)) + " (frame time)"
                                       : U(frame.stamp));
  strip_->SetCursor(wall);
  picture_->Refresh(false);
  // The label drops back to "Play" when the session stopped by itself, for example at the end of
  // its items.
  if (!session_->Playing()) playButton_->SetLabel("Play");
}

void EventsWindow::OnPaintPicture(wxPaintEvent&) {
  wxAutoBufferedPaintDC dc(picture_);
  dc.SetBackground(*wxBLACK_BRUSH);
  dc.Clear();
  if (!shownImage_.IsOk()) return;
  const wxSize area = picture_->GetClientSize();
  // The picture is fitted inside the panel and may be enlarged. A 1280x720 frame in a 480x360
  // panel gets min(0.375, 0.5) = 0.375, so it is drawn at 480x270 at (0, 45).
  const double scale = std::min(static_cast<double>(area.GetWidth()) / shownImage_.GetWidth(),
                                static_cast<double>(area.GetHeight()) / shownImage_.GetHeight());
  const int w = std::max(1, static_cast<int>(shownImage_.GetWidth() * scale));
  const int h = std::max(1, static_cast<int>(shownImage_.GetHeight() * scale));
  const wxBitmap bitmap(w == shownImage_.GetWidth() ? shownImage_ : shownImage_.Scale(w, h));
  dc.DrawBitmap(bitmap, (area.GetWidth() - w) / 2, (area.GetHeight() - h) / 2);
}

void EventsWindow::OnFilter(wxCommandEvent&) {
  const int i = cameraChoice_->GetSelection();
  // Index 0 is "All cameras", and -1 means nothing is chosen. Both map to the empty filter.
  camera_ = i <= 0 ? "" : S(cameraChoice_->GetString(i));
  Reload();
}

void EventsWindow::OnDate(wxDateEvent& event) {
  const wxDateTime d = event.GetDate();
  ShowDay(camera_, d.GetYear(), d.GetMonth() + 1, d.GetDay());
}

void EventsWindow::OnSelect(wxListEvent&) {
  UpdateButtons();
  const EventLine* l = Selected();
  if (l == nullptr) return;
  // A picture-only event only reports this and leaves any playback as it was.
  if (l->recording.empty()) {
    SetStatus("This event has no recording (pictures only)");
    return;
  }
  PlayCamera(l->camera, l->startMs);
}

void EventsWindow::OnPlayPause(wxCommandEvent&) {
  // With nothing playing, the selected event or else the day's first line is loaded before
  // toggling. With no lines at all, nothing happens.
  if (playingCamera_.empty()) {
    const EventLine* l = Selected();
    if (l == nullptr && !day_.lines.empty()) l = &day_.lines.front();
    if (l == nullptr) return;
    PlayCamera(l->camera, l->startMs);
  }
  if (session_->Playing()) {
    session_->Pause();
    playButton_->SetLabel("Play");
  } else {
    session_->Play();
    playButton_->SetLabel("Pause");
  }
}

void EventsWindow::SetKeepSelected(bool keep) {
  const EventLine* l = Selected();
  if (l == nullptr) return;
  // The id is copied because day_, and with it the line, may be replaced before the job runs.
  const std::int64_t id = l->id;
  Post([this, id, keep] {
    const bool ok = index_.SetKeep(id, keep);
    const std::string error = index_.LastError();
    CallAfter([this, ok, keep, error] {
      // The reload runs on success and on failure, so the list always reflects what the index now
      // holds.
      SetStatus(ok ? wxString(keep ? "Kept: the storage keeper leaves this event alone"
                                   : "No longer kept")
                   : "Cannot change the keep mark: " + U(error));
      Reload();
    });
  });
}

void EventsWindow::DeleteSelected() {
  const EventLine* l = Selected();
  if (l == nullptr) return;
  const std::int64_t id = l->id;
  // Playback lets go of the file first.
  if (!l->recording.empty() && l->camera == playingCamera_) {
    session_->SetItems({});
    playingCamera_.clear();
  }
  Post([this, id] {
    // Index work is done on the worker, so the window never waits for the disk.
    const bool ok = index_.Remove(id, true);
    const std::string error = index_.LastError();
    CallAfter([this, ok, error] {
      SetStatus(ok ? wxString("Deleted") : "Not all of it could be deleted: " + U(error));
      Reload();
    });
  });
}

void EventsWindow::ExportRange(std::int64_t fromMs, std::int64_t toMs, const std::string& target) {
  // The recording that holds the start; the clip ends with it at the latest.
  const EventLine* source = nullptr;
  // The source camera is the one playing, else the selected event's, else the filter. An empty
  // camera matches every line.
  const std::string camera = !playingCamera_.empty() ? playingCamera_
                             : Selected() != nullptr ? Selected()->camera
                                                     : camera_;
  for (const EventLine& l : day_.lines) {
    if (l.recording.empty() || (!camera.empty() && l.camera != camera)) continue;
    // As in SeekTo, the last recording line holding fromMs is the source.
    if (l.startMs <= fromMs && (l.endMs < 0 || fromMs < l.endMs)) source = &l;
  }
  if (source == nullptr) {
    SetStatus("No recording holds " + U(ClockText(fromMs)));
    return;
  }
  const std::string path = source->recording;
  const std::int64_t start = source->startMs;
  // The clip is cut at the source's end. A request running past it stops there, while an open
  // recording keeps toMs.
  const std::int64_t end = source->endMs >= 0 ? std::min(toMs, source->endMs) : toMs;
  SetStatus("Exporting...");
  Post([this, path, start, fromMs, end, target] {
    // ExportClip takes offsets from the start of the recording. A recording starting at
    // 10:00:00.000 exported from 10:02:30 to 10:03:00 gets 150000 and 180000.
    const ClipResult r = ExportClip(path, target, fromMs - start, end - start);
    CallAfter([this, r, start, fromMs, target] {
      if (!r.ok) {
        SetStatus("Export failed: " + U(r.message));
        return;
      }
      wxString text = "Exported " + U(ClockText(start + r.fromMs)) + " to " +
                      U(ClockText(start + r.toMs)) + " into " + U(target);
      // The returned start may come before the requested one. The message then explains the
      // earlier start.
      if (start + r.fromMs < fromMs) text += " (a copied clip begins at the key frame before the start)";
      SetStatus(text);
    });
  });
}

void EventsWindow::OnExport(wxCommandEvent&) {
  const EventLine* l = Selected();
  std::int64_t from = markIn_, to = markOut_;
  // Marks are used only when both are set and in order. Otherwise the selected event's span is
  // used, and an open event ends now.
  if (from < 0 || to <= from) {
    if (l == nullptr) return;
    from = l->startMs;
    to = l->endMs >= 0 ? l->endMs : NowMs();
  }
  const std::string camera = l != nullptr ? l->camera : playingCamera_;
  const std::string folder = l != nullptr && !l->recording.empty()
                                 ? S(wxFileName(U(l->recording)).GetPath())
                                 : S(wxGetHomeDir());
  // Not a name of the program's own recordings, so the index leaves it be.
  std::string name = "Clip of " + camera + " at " + ClockText(from, true) + ".avi";
  std::replace(name.begin(), name.end(), ':', '.');
  wxFileDialog dialog(this, "Export clip", U(folder), U(name),
                      "AVI (*.avi)|*.avi|Matroska (*.mkv)|*.mkv|MP4 (*.mp4)|*.mp4",
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
  if (dialog.ShowModal() != wxID_OK) return;
  ExportRange(from, to, S(dialog.GetPath()));
}

void EventsWindow::OnDelete(wxCommandEvent&) {
  const EventLine* l = Selected();
  if (l == nullptr) return;
  wxString text = "Delete the " + U(l->kindText) + " event of " + U(l->camera) + " at " +
                  U(l->startText) + " with its files?";
  // A kept event can still be deleted. The question only adds a warning.
  if (l->keep) text += "\nIt is marked to be kept.";
  if (wxMessageBox(text, "Delete", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION, this) != wxYES) return;
  DeleteSelected();
}

void EventsWindow::OnOpenInPlayer(wxCommandEvent&) {
  const EventLine* l = Selected();
  if (l == nullptr) return;
  // The recording is preferred over the picture. When both are empty, the message names the
  // archive path instead.
  const std::string& file = !l->recording.empty() ? l->recording : l->picture;
  if (file.empty() || !wxLaunchDefaultApplication(U(file))) {
    SetStatus("No program on this desktop opens " + U(file.empty() ? l->archive : file));
  }
}

void EventsWindow::OnShowInFolder(wxCommandEvent&) {
  const EventLine* l = Selected();
  if (l == nullptr) return;
  // The first non-empty of recording, picture and archive gives the folder to open.
  const std::string& file = !l->recording.empty() ? l->recording
                            : !l->picture.empty() ? l->picture
                                                  : l->archive;
  const wxString folder = wxFileName(U(file)).GetPath();
  if (!wxLaunchDefaultApplication(folder)) SetStatus("No program on this desktop shows " + folder);
}

// Closing is never vetoed. The destructor then ends the threads.
void EventsWindow::OnClose(wxCloseEvent&) { Destroy(); }

}  // namespace qmr
