/*
 * Lets the user list, add, edit, remove and test cameras. The list shows the local devices first,
 * greyed and fixed, and then the stream cameras. Each stream camera has a listing (name and source
 * text) and a connection kept at the same index in streams_ and connections_. Adding and editing
 * go through the modal CameraSourceDialog, which turns a source text into a kind with StreamKindOf
 * and builds it back with StreamValue. A test runs on one worker thread that fills a shared
 * TestRun and, unless cancelled, posts FinishTest back to the UI thread with CallAfter; the dialog
 * joins that thread before the next test and when it closes.
 */
#include "dialogs/camera_manager_dialog.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/listctrl.h>
#include <wx/msgdlg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>

#include "base/process.h"
#include "base/url_mask.h"
#include "capture/camera_entry.h"
#include "capture/frame_source.h"
#include "capture/stream_probe.h"
#include "dialogs/dialog_support.h"

namespace qmr {

namespace {

// The grey box each test picture is scaled into, keeping the picture's shape.
constexpr int kPreviewWidth = 240;
constexpr int kPreviewHeight = 180;

// Indexed by the StreamKind value, because the kind choice's selection is cast to StreamKind and
// back. Both lists must follow that enum's order.
const char* const kKindNames[] = {"Network camera (rtsp:// or http:// URL)", "Video file",
                                  "Test pattern"};
const char* const kKindShort[] = {"Network camera", "Video file", "Test pattern"};
// The transport choices, in the order of their settings texts.
const char* const kTransportNames[] = {"TCP (recommended)", "UDP", "Automatic"};
// Same index as kTransportNames: the choice's selection picks the text stored in the connection.
const char* const kTransportTexts[] = {"tcp", "udp", "auto"};

// Maps a transport text to its choice index; kTcp, and any text ParseRtspTransport reads as kTcp,
// selects the first entry.
int TransportIndex(const std::string& text) {
  switch (ParseRtspTransport(text)) {
    case RtspTransport::kUdp:
      return 1;
    case RtspTransport::kAutomatic:
      return 2;
    case RtspTransport::kTcp:
      break;
  }
  return 0;
}

// Top-down BGR rows to RGB.
std::vector<std::uint8_t> BgrToRgb(const std::vector<std::uint8_t>& bgr) {
  // Swaps the first and third byte of each three-byte pixel. If the size is not a multiple of
  // three, the trailing one or two bytes stay zero; for example, 7 bytes give two pixels and a
  // zero last byte.
  std::vector<std::uint8_t> rgb(bgr.size());
  for (std::size_t i = 0; i + 2 < bgr.size(); i += 3) {
    rgb[i] = bgr[i + 2];
    rgb[i + 1] = bgr[i + 1];
    rgb[i + 2] = bgr[i];
  }
  return rgb;
}

const char* HintOf(StreamKind kind) {
  switch (kind) {
    case StreamKind::Network:
      return "For example rtsp://192.0.2.10/stream1 or http://192.0.2.10/video.mjpg";
    case StreamKind::File:
      return "A video file; it plays in a loop.";
    case StreamKind::Pattern:
      return "Optional: size, rate, seconds of motion and stillness, e.g. 640x480@15 motion=4 "
             "still=6";
  }
  return "";
}

// Collects the first picture a source delivers, or why it ended.
class FirstPictureSink : public SampleSink {
 public:
  // Source rows are read stride bytes apart, which may be more than width*3, and are written
  // packed as RGB.
  void OnSample(const std::uint8_t* topDownBgr, int width, int height, int stride) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the first picture or end is kept; after done_ is set, every later call is ignored.
    if (done_) return;
    rgb_.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* in = topDownBgr + static_cast<std::ptrdiff_t>(y) * stride;
      std::uint8_t* out = rgb_.data() + static_cast<std::size_t>(y) * width * 3;
      for (int x = 0; x < width; ++x) {
        out[3 * x] = in[3 * x + 2];
        out[3 * x + 1] = in[3 * x + 1];
        out[3 * x + 2] = in[3 * x];
      }
    }
    width_ = width;
    height_ = height;
    done_ = true;
    wake_.notify_all();
  }
  void OnSourceEnded(const std::string& reason) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_) return;
    // An empty reason still gets a message, so once done_ is set Take always gives either a
    // picture or an error.
    error_ = reason.empty() ? "The source ended without a picture." : reason;
    done_ = true;
    wake_.notify_all();
  }
  // Waits until a picture or an end came, the time ran out or cancel is set.
  void Wait(int timeoutMs, const std::atomic<bool>& cancel) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(mutex_);
    // Waking every 50 ms lets a cancel set without a notify end the wait within that time.
    while (!done_ && !cancel.load() && std::chrono::steady_clock::now() < deadline) {
      wake_.wait_for(lock, std::chrono::milliseconds(50));
    }
  }
  void Take(std::vector<std::uint8_t>& rgb, int& width, int& height, std::string& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The swap hands over the pixels without copying them and leaves the sink's buffer empty.
    rgb.swap(rgb_);
    width = width_;
    height = height_;
    error = error_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  std::vector<std::uint8_t> rgb_;
  int width_ = 0, height_ = 0;
  std::string error_;
};

}  // namespace

// What the test worker hands back; the dialog reads it after the worker ends.
struct CameraManagerDialog::TestRun {
  // Set by the dialog to stop the worker's probes and wait early and to keep the worker from
  // posting FinishTest.
  std::atomic<bool> cancel{false};
  std::string name;
  std::string value;
  StreamConnection connection;
  bool network = false;
  std::vector<std::uint8_t> rgb;
  int width = 0, height = 0;
  std::string error;
  // A network camera's streams: what each probe found.
  std::string mainText;
  std::vector<std::uint8_t> subRgb;
  int subWidth = 0, subHeight = 0;
  std::string subText;
};

// Example: "h264", 1920x1080 at 29.97002997 fps gives "H.264, 1920 x 1080, 29.97 fps". The rate is
// rounded to two decimals and printed with at most four significant digits, so 25.0 prints "25
// fps". Other codec names are shown as given.
std::string DescribeStream(const StreamInfo& info) {
  std::string codec = info.codec;
  if (codec == "h264") {
    codec = "H.264";
  } else if (codec == "hevc") {
    codec = "H.265";
  } else if (codec == "mjpeg") {
    codec = "Motion JPEG";
  } else if (codec.empty()) {
    codec = "unknown codec";
  }
  std::string text = codec + ", " + std::to_string(info.width) + " x " + std::to_string(info.height);
  if (info.frameRate > 0.0) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.4g fps", std::round(info.frameRate * 100.0) / 100.0);
    text += ", " + std::string(rate);
  } else {
    text += ", rate not announced";
  }
  return text;
}

StreamKind StreamKindOf(const std::string& value, std::string* parameters) {
  const std::string trimmed = TrimSpaces(value);
  const std::string lower = LowerAscii(trimmed);
  // Matches "pattern" in any case, either alone or followed by a space, so "patterns" is not a
  // pattern. The parameters keep their original case and are trimmed: "Pattern 640x480@15" gives
  // "640x480@15".
  if (lower == "pattern" || lower.rfind("pattern ", 0) == 0) {
    if (parameters) *parameters = TrimSpaces(trimmed.substr(7));
    return StreamKind::Pattern;
  }
  if (parameters) *parameters = trimmed;
  // An empty source counts as network, so a new camera opens with the network type and its fields
  // enabled.
  if (trimmed.empty()) return StreamKind::Network;  // a new camera
  if (lower.find("://") != std::string::npos && lower.rfind("file://", 0) != 0) {
    return StreamKind::Network;
  }
  return StreamKind::File;
}

// Reverses StreamKindOf for patterns: "" becomes "pattern" and "640x480@15" becomes "pattern
// 640x480@15". Other kinds are only trimmed.
std::string StreamValue(StreamKind kind, const std::string& typed) {
  const std::string text = TrimSpaces(typed);
  if (kind != StreamKind::Pattern) return text;
  return text.empty() ? "pattern" : "pattern " + text;
}

// ---- one camera ------------------------------------------------------------

CameraSourceDialog::CameraSourceDialog(wxWindow* parent, const StreamListing& listing,
                                       const StreamConnection& connection)
    : wxDialog(parent, wxID_ANY, listing.first.empty() ? "Add a camera" : "Edit a camera",
               wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      connection_(connection) {
  auto* grid = NewFieldGrid(2, 8);
  std::string parameters;
  // The source field shows only the part after the word "pattern"; StreamValue adds that word back
  // in Listing.
  const StreamKind kind = StreamKindOf(listing.second, &parameters);
  name_ = AddLabelledField(this, grid, "&Name:", "NAME", listing.first, 360);
  grid->Add(new wxStaticText(this, wxID_ANY, "&Type:"), 0, wxALIGN_CENTER_VERTICAL);
  kind_ = new wxChoice(this, wxID_ANY);
  for (const char* k : kKindNames) kind_->Append(k);
  // The choice index is the StreamKind value itself.
  kind_->SetSelection(static_cast<int>(kind));
  grid->Add(kind_, 1, wxEXPAND);
  grid->Add(new wxStaticText(this, wxID_ANY, "&Source:"), 0, wxALIGN_CENTER_VERTICAL);
  auto* sourceRow = new wxBoxSizer(wxHORIZONTAL);
  source_ = new wxTextCtrl(this, wxID_ANY, wxString::FromUTF8(parameters), wxDefaultPosition,
                           wxSize(360, -1));
  source_->SetName("SOURCE");
  browse_ = new wxButton(this, wxID_ANY, "&Browse...");
  sourceRow->Add(source_, 1, wxALIGN_CENTER_VERTICAL);
  sourceRow->Add(browse_, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 6);
  grid->Add(sourceRow, 1, wxEXPAND);
  grid->AddSpacer(1);
  hint_ = new wxStaticText(this, wxID_ANY, "");
  hint_->SetForegroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
  grid->Add(hint_, 1, wxEXPAND);
  // A network camera's connection. The password field hides what is typed.
  subStream_ =
      AddLabelledField(this, grid, "Su&b-stream:", "SUB_STREAM", connection.subStream, 360);
  subStream_->SetHint("Optional: the camera's smaller stream, shown and watched for motion");
  user_ = AddLabelledField(this, grid, "&User:", "STREAM_USER", connection.user, 200);
  password_ = AddLabelledField(this, grid, "&Password:", "STREAM_PASSWORD", connection.password,
                               200, wxTE_PASSWORD);
  grid->Add(new wxStaticText(this, wxID_ANY, "T&ransport:"), 0, wxALIGN_CENTER_VERTICAL);
  transport_ = new wxChoice(this, wxID_ANY);
  transport_->SetName("RTSP_TRANSPORT");
  for (const char* t : kTransportNames) transport_->Append(t);
  transport_->SetSelection(TransportIndex(connection.transport));
  grid->Add(transport_, 0);

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(grid, 1, wxEXPAND | wxALL, 10);
  AddOkCancelRow(this, top, wxID_OK, wxID_CANCEL, wxLEFT | wxRIGHT | wxBOTTOM);
  // OnKind runs before SetSizerAndFit, so the hint already has its text when the dialog is sized
  // and the network fields start enabled or disabled to match the kind.
  OnKind();
  SetSizerAndFit(top);
  CentreOnParent();

  kind_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { OnKind(); });
  browse_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowse(); });
  Bind(
      wxEVT_BUTTON,
      [this](wxCommandEvent&) {
        // The dialog closes only when Validate passes; otherwise the warning shows and the dialog
        // stays open.
        if (Validate()) FinishDialog(this, wxID_OK);
      },
      wxID_OK);
}

void CameraSourceDialog::SetFields(const std::string& name, StreamKind kind,
                                   const std::string& source) {
  // ChangeValue sets the text without sending a text-change event.
  name_->ChangeValue(wxString::FromUTF8(name));
  kind_->SetSelection(static_cast<int>(kind));
  source_->ChangeValue(wxString::FromUTF8(source));
  OnKind();
}

void CameraSourceDialog::SetConnection(const StreamConnection& connection) {
  // Fills the fields as typing would; what the dialog does not show (the
  // time limit) stays as the dialog was given it.
  subStream_->ChangeValue(wxString::FromUTF8(connection.subStream));
  user_->ChangeValue(wxString::FromUTF8(connection.user));
  password_->ChangeValue(wxString::FromUTF8(connection.password));
  transport_->SetSelection(TransportIndex(connection.transport));
}

StreamConnection CameraSourceDialog::Connection() const {
  StreamConnection connection = connection_;  // the time limit is not edited here
  // A selection of -1 (nothing chosen) is taken as the first kind.
  const auto kind = static_cast<StreamKind>(std::max(0, kind_->GetSelection()));
  // For a file or a pattern, the connection comes back exactly as the dialog was given it,
  // whatever the greyed network fields hold.
  if (kind != StreamKind::Network) return connection;
  connection.subStream = TrimmedText(subStream_);
  connection.user = TrimmedText(user_);
  // A password may begin or end with a space.
  connection.password = password_->GetValue().utf8_string();
  connection.transport = kTransportTexts[std::max(0, transport_->GetSelection())];
  return connection;
}

StreamListing CameraSourceDialog::Listing() const {
  const auto kind = static_cast<StreamKind>(std::max(0, kind_->GetSelection()));
  return {TrimmedText(name_), StreamValue(kind, TrimmedText(source_))};
}

bool CameraSourceDialog::Validate() {
  // Checks run in this order and only the first problem found is shown. For non-network kinds,
  // Connection() returns the connection the dialog was given, so the last two checks see that.
  std::string problem = StreamListingProblem(Listing());
  const StreamConnection connection = Connection();
  if (problem.empty() && !connection.subStream.empty() &&
      StreamKindOf(connection.subStream) != StreamKind::Network) {
    problem = "The sub-stream must be a network address such as rtsp://192.0.2.10/stream2.";
  }
  if (problem.empty() && connection.user.empty() && !connection.password.empty()) {
    problem = "A password needs a user.";
  }
  if (problem.empty()) return true;
  wxMessageBox(wxString::FromUTF8(problem), "Camera", wxOK | wxICON_WARNING, this);
  return false;
}

void CameraSourceDialog::OnKind() {
  const auto kind = static_cast<StreamKind>(std::max(0, kind_->GetSelection()));
  browse_->Enable(kind == StreamKind::File);
  hint_->SetLabel(HintOf(kind));
  // Sub-stream, user, password and transport apply only to network cameras, so they are greyed for
  // other kinds.
  const bool network = kind == StreamKind::Network;
  for (wxWindow* w : std::initializer_list<wxWindow*>{subStream_, user_, password_, transport_}) {
    if (w != nullptr) w->Enable(network);
  }
}

void CameraSourceDialog::OnBrowse() {
  wxFileDialog chooser(this, "Choose a video file", "", "",
                       "Video files (*.mp4;*.mkv;*.avi;*.mov;*.webm;*.mjpg)|"
                       "*.mp4;*.mkv;*.avi;*.mov;*.webm;*.mjpg;*.MP4;*.MKV;*.AVI;*.MOV|"
                       "All files|*",
                       wxFD_OPEN | wxFD_FILE_MUST_EXIST);
  if (chooser.ShowModal() != wxID_OK) return;
  source_->ChangeValue(chooser.GetPath());
  // The file's name, without folder or extension, becomes the camera name, but only when the name
  // field is empty.
  if (TrimmedText(name_).empty()) name_->ChangeValue(wxFileName(chooser.GetPath()).GetName());
}

// ---- the camera list -------------------------------------------------------

CameraManagerDialog::CameraManagerDialog(wxWindow* parent, std::vector<LocalCameraRow> locals,
                                         std::vector<StreamListing> streams,
                                         std::vector<StreamConnection> connections)
    : wxDialog(parent, wxID_ANY, "Cameras", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      locals_(std::move(locals)),
      streams_(std::move(streams)),
      connections_(std::move(connections)) {
  // Pads connections_ with default connections so each stream has one at the same index; extra
  // connections are dropped.
  connections_.resize(streams_.size());
  list_ = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxSize(700, 220),
                         wxLC_REPORT | wxLC_SINGLE_SEL);
  list_->AppendColumn("Name", wxLIST_FORMAT_LEFT, 125);
  list_->AppendColumn("Type", wxLIST_FORMAT_LEFT, 125);
  list_->AppendColumn("Source", wxLIST_FORMAT_LEFT, 260);
  list_->AppendColumn("Sub-stream", wxLIST_FORMAT_LEFT, 180);

  auto* add = new wxButton(this, wxID_ANY, "&Add...");
  edit_ = new wxButton(this, wxID_ANY, "&Edit...");
  remove_ = new wxButton(this, wxID_ANY, "&Remove");
  test_ = new wxButton(this, wxID_ANY, "&Test");
  auto* buttons = new wxBoxSizer(wxVERTICAL);
  for (wxButton* b : {add, edit_, remove_, test_}) buttons->Add(b, 0, wxEXPAND | wxBOTTOM, 6);

  auto* listRow = new wxBoxSizer(wxHORIZONTAL);
  listRow->Add(list_, 1, wxEXPAND | wxRIGHT, 8);
  listRow->Add(buttons, 0);

  wxImage blank(kPreviewWidth, kPreviewHeight);
  blank.SetRGB(wxRect(0, 0, kPreviewWidth, kPreviewHeight), 64, 64, 64);
  preview_ = new wxStaticBitmap(this, wxID_ANY, wxBitmap(blank));
  subPreview_ = new wxStaticBitmap(this, wxID_ANY, wxBitmap(blank));
  status_ = new wxStaticText(this, wxID_ANY,
                             "Local devices are found by themselves and cannot be changed here.\n"
                             "Select a listed camera and press Test to see one picture\n"
                             "(of each stream of a network camera).");
  auto* testRow = new wxBoxSizer(wxHORIZONTAL);
  testRow->Add(preview_, 0);
  testRow->Add(subPreview_, 0, wxLEFT, 6);
  testRow->Add(status_, 1, wxLEFT | wxEXPAND, 10);

  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(listRow, 1, wxEXPAND | wxALL, 10);
  top->Add(testRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);
  AddOkCancelRow(this, top, wxID_OK, wxID_CANCEL, wxLEFT | wxRIGHT | wxBOTTOM);
  SetSizerAndFit(top);
  CentreOnParent();
  // Refill also sets the buttons' first enabled state through UpdateButtons.
  Refill();

  add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnAdd(); });
  edit_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnEdit(); });
  remove_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRemove(); });
  test_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnTest(); });
  list_->Bind(wxEVT_LIST_ITEM_SELECTED, [this](wxListEvent&) { UpdateButtons(); });
  list_->Bind(wxEVT_LIST_ITEM_DESELECTED, [this](wxListEvent&) { UpdateButtons(); });
  list_->Bind(wxEVT_LIST_ITEM_ACTIVATED, [this](wxListEvent&) { OnEdit(); });
  Bind(
      wxEVT_BUTTON, [this](wxCommandEvent&) { OnOk(); }, wxID_OK);
}

CameraManagerDialog::~CameraManagerDialog() {
  // Cancelling first lets the probes and the wait end early and keeps the worker from posting
  // FinishTest to a dialog that is going away; the join then waits for the worker to finish.
  if (run_) run_->cancel.store(true);
  JoinTest();
}

void CameraManagerDialog::JoinTest() {
  if (worker_.joinable()) worker_.join();
}

void CameraManagerDialog::Refill() {
  // After the rebuild the selection is restored by row number, not by camera.
  const int selected = SelectedRow();
  list_->DeleteAllItems();
  const wxColour grey = wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
  long row = 0;
  for (const LocalCameraRow& local : locals_) {
    list_->InsertItem(row, wxString::FromUTF8(local.name));
    list_->SetItem(row, 1, "Local device");
    // Credentials in the device or source text are masked before they are shown.
    list_->SetItem(row, 2, wxString::FromUTF8(MaskCredentials(local.device)));
    list_->SetItemTextColour(row, grey);
    ++row;
  }
  for (std::size_t i = 0; i < streams_.size(); ++i) {
    const StreamListing& s = streams_[i];
    std::string parameters;
    const StreamKind kind = StreamKindOf(s.second, &parameters);
    list_->InsertItem(row, wxString::FromUTF8(s.first));
    list_->SetItem(row, 1, kKindShort[static_cast<int>(kind)]);
    list_->SetItem(row, 2, wxString::FromUTF8(MaskCredentials(s.second)));
    // Only network rows show a sub-stream.
    if (kind == StreamKind::Network) {
      list_->SetItem(row, 3, wxString::FromUTF8(MaskCredentials(connections_[i].subStream)));
    }
    ++row;
  }
  if (selected >= 0 && selected < list_->GetItemCount()) SelectRow(selected);
  UpdateButtons();
}

void CameraManagerDialog::SelectRow(int row) {
  if (row < 0 || row >= list_->GetItemCount()) return;
  list_->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                      wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
  list_->EnsureVisible(row);
  UpdateButtons();
}

int CameraManagerDialog::SelectedRow() const {
  return static_cast<int>(list_->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
}

void CameraManagerDialog::UpdateButtons() {
  const int row = SelectedRow();
  const bool listed = row >= 0 && !IsLocalRow(row);
  edit_->Enable(listed);
  remove_->Enable(listed);
  // Test stays disabled while a test runs, so only one worker runs at a time.
  test_->Enable(listed && !testing_);
}

std::string CameraManagerDialog::CellText(int row, int column) const {
  if (row < 0 || row >= list_->GetItemCount()) return std::string();
  return list_->GetItemText(row, column).utf8_string();
}

void CameraManagerDialog::AddStream(const StreamListing& listing,
                                    const StreamConnection& connection) {
  streams_.push_back(listing);
  connections_.push_back(connection);
  Refill();
  // A new stream is the last row, because stream rows follow the local ones.
  SelectRow(static_cast<int>(locals_.size() + streams_.size()) - 1);
}

void CameraManagerDialog::ReplaceStream(int row, const StreamListing& listing) {
  if (row < 0 || IsLocalRow(row) || StreamIndex(row) >= static_cast<int>(streams_.size())) return;
  streams_[StreamIndex(row)] = listing;
  Refill();
}

void CameraManagerDialog::ReplaceStream(int row, const StreamListing& listing,
                                        const StreamConnection& connection) {
  if (row < 0 || IsLocalRow(row) || StreamIndex(row) >= static_cast<int>(streams_.size())) return;
  // The connection is stored before the other overload refills the list, so the refill already
  // shows the new sub-stream.
  connections_[StreamIndex(row)] = connection;
  ReplaceStream(row, listing);
}

void CameraManagerDialog::RemoveRow(int row) {
  if (row < 0 || IsLocalRow(row) || StreamIndex(row) >= static_cast<int>(streams_.size())) return;
  streams_.erase(streams_.begin() + StreamIndex(row));
  connections_.erase(connections_.begin() + StreamIndex(row));
  Refill();
}

void CameraManagerDialog::OnAdd() {
  // An empty name and source give the title "Add a camera" and the network kind.
  CameraSourceDialog dialog(this, {"", ""});
  if (dialog.ShowModal() != wxID_OK) return;
  AddStream(dialog.Listing(), dialog.Connection());
}

void CameraManagerDialog::OnEdit() {
  const int row = SelectedRow();
  if (row < 0 || IsLocalRow(row)) return;
  CameraSourceDialog dialog(this, streams_[StreamIndex(row)], connections_[StreamIndex(row)]);
  if (dialog.ShowModal() != wxID_OK) return;
  ReplaceStream(row, dialog.Listing(), dialog.Connection());
}

void CameraManagerDialog::OnRemove() { RemoveRow(SelectedRow()); }

void CameraManagerDialog::OnTest() { StartTest(SelectedRow()); }

bool CameraManagerDialog::StartTest(int row) {
  if (testing_ || row < 0 || IsLocalRow(row) ||
      StreamIndex(row) >= static_cast<int>(streams_.size())) {
    return false;
  }
  // Once testing_ is false the earlier worker has done its work, but its thread must still be
  // joined before worker_ is reassigned, because assigning to a joinable std::thread ends the
  // program.
  JoinTest();
  run_ = std::make_shared<TestRun>();
  run_->name = streams_[StreamIndex(row)].first;
  run_->value = streams_[StreamIndex(row)].second;
  run_->connection = connections_[StreamIndex(row)];
  run_->network = StreamKindOf(run_->value) == StreamKind::Network;
  testing_ = true;
  testResult_.clear();
  testPicture_ = false;
  testSubPicture_ = false;
  status_->SetLabel(wxString::FromUTF8("Opening " + MaskCredentials(run_->value) + " ..."));
  UpdateButtons();
  // The worker holds its own shared_ptr, so its TestRun stays alive even if run_ is later
  // replaced.
  std::shared_ptr<TestRun> run = run_;
  if (run->network) {
    worker_ = std::thread([this, run] {
      StreamOptions options;
      options.transport = ParseRtspTransport(run->connection.transport);
      options.timeoutMs = run->connection.timeoutSeconds * 1000;
      options.user = run->connection.user;
      options.password = run->connection.password;
      // Both streams at once: a camera that does not answer costs one wait.
      std::future<StreamProbe> sub;
      if (!run->connection.subStream.empty()) {
        // The sub-stream is probed on its own task while the worker probes the main stream, and
        // sub.get below waits for it.
        sub = std::async(std::launch::async, [run, options] {
          return ProbeStream(run->connection.subStream, options, true, &run->cancel);
        });
      }
      const StreamProbe main = ProbeStream(run->value, options, true, &run->cancel);
      auto describe = [](const StreamProbe& probe) {
        return probe.ok ? DescribeStream(probe.info) : probe.reason;
      };
      run->mainText = describe(main);
      if (main.ok && !main.bgr.empty()) {
        run->rgb = BgrToRgb(main.bgr);
        run->width = main.pictureWidth;
        run->height = main.pictureHeight;
      }
      if (sub.valid()) {
        const StreamProbe probe = sub.get();
        run->subText = describe(probe);
        if (probe.ok && !probe.bgr.empty()) {
          run->subRgb = BgrToRgb(probe.bgr);
          run->subWidth = probe.pictureWidth;
          run->subHeight = probe.pictureHeight;
        }
      }
      // The posted call runs FinishTest on the UI thread after this thread's work is done.
      if (!run->cancel.load()) CallAfter([this, run] { FinishTest(run); });
    });
    return true;
  }
  worker_ = std::thread([this, run] {
    CameraEntry entry;
    entry.name = run->name;
    entry.friendlyName = run->name;
    std::string parameters;
    const StreamKind kind = StreamKindOf(run->value, &parameters);
    // Anything that is not a pattern, including a video file, is opened as a stream source.
    entry.kind = kind == StreamKind::Pattern ? SourceKind::Pattern : SourceKind::Stream;
    entry.source = run->value;
    std::unique_ptr<FrameSource> source = CreateFrameSource(entry);
    FirstPictureSink sink;
    if (!source || !source->Open()) {
      run->error = "The source cannot be opened.";
    } else if (!source->Start(sink)) {
      run->error = "The source cannot be started.";
      source->Close();
    } else {
      // The source is stopped before it is closed. Take then gives either the picture or the end
      // reason; if both are empty, the time ran out.
      sink.Wait(kTestTimeoutMs, run->cancel);
      source->Stop();
      source->Close();
      sink.Take(run->rgb, run->width, run->height, run->error);
      if (run->rgb.empty() && run->error.empty()) {
        run->error = "No picture came within " + std::to_string(kTestTimeoutMs / 1000) + " s.";
      }
    }
    // The dialog waits for this thread before it goes, so it still exists.
    if (!run->cancel.load()) CallAfter([this, run] { FinishTest(run); });
  });
  return true;
}

void CameraManagerDialog::ShowPicture(wxStaticBitmap* target, const std::vector<std::uint8_t>& rgb,
                                      int width, int height) {
  wxImage shown(kPreviewWidth, kPreviewHeight);
  shown.SetRGB(wxRect(0, 0, kPreviewWidth, kPreviewHeight), 64, 64, 64);
  // A buffer smaller than width*height*3 is not drawn; only the grey box is shown.
  if (!rgb.empty() && width > 0 && height > 0 &&
      rgb.size() >= static_cast<std::size_t>(width) * height * 3) {
    wxImage image(width, height, false);
    std::copy(rgb.begin(), rgb.begin() + static_cast<std::ptrdiff_t>(width) * height * 3,
              image.GetData());
    // Example: for 1920x1080 the scale is min(0.125, 0.1667) = 0.125, giving 240x135, pasted at
    // (0, 22) on the grey box.
    const double scale = std::min(static_cast<double>(kPreviewWidth) / width,
                                  static_cast<double>(kPreviewHeight) / height);
    const int w = std::max(1, static_cast<int>(width * scale));
    const int h = std::max(1, static_cast<int>(height * scale));
    shown.Paste(image.Scale(w, h, wxIMAGE_QUALITY_HIGH), (kPreviewWidth - w) / 2,
                (kPreviewHeight - h) / 2);
  }
  target->SetBitmap(wxBitmap(shown));
}

void CameraManagerDialog::FinishTest(const std::shared_ptr<TestRun>& run) {
  // The worker posted this as its last step, so the join returns as soon as the thread has exited.
  JoinTest();
  testing_ = false;
  testPicture_ = !run->rgb.empty() && run->width > 0 && run->height > 0;
  testSubPicture_ = !run->subRgb.empty() && run->subWidth > 0 && run->subHeight > 0;
  ShowPicture(preview_, run->rgb, run->width, run->height);
  ShowPicture(subPreview_, run->subRgb, run->subWidth, run->subHeight);
  // Network cameras show one description line per stream; other sources show either the picture
  // size or the error.
  if (run->network) {
    testResult_ = run->name + "\nMain stream: " + run->mainText;
    if (!run->connection.subStream.empty()) testResult_ += "\nSub-stream: " + run->subText;
  } else if (testPicture_) {
    testResult_ = run->name + ": " + std::to_string(run->width) + " x " +
                  std::to_string(run->height) + " picture received.";
  } else {
    testResult_ = run->name + ": " + run->error;
  }
  status_->SetLabel(wxString::FromUTF8(testResult_));
  // The text is wrapped to 300 DIP and the dialog laid out again, so longer results stay readable.
  status_->Wrap(FromDIP(300));
  Layout();
  UpdateButtons();
}

void CameraManagerDialog::OnOk() {
  std::vector<std::string> names;
  for (const StreamListing& s : streams_) {
    const std::string problem = StreamListingProblem(s);
    if (!problem.empty()) {
      wxMessageBox(wxString::FromUTF8(problem), "Cameras", wxOK | wxICON_WARNING, this);
      return;
    }
    // Names are compared after trimming and case counts; the first duplicate found stops the OK.
    for (const std::string& n : names) {
      if (n == TrimSpaces(s.first)) {
        wxMessageBox(wxString::FromUTF8("Two cameras are called \"" + n + "\"."), "Cameras",
                     wxOK | wxICON_WARNING, this);
        return;
      }
    }
    names.push_back(TrimSpaces(s.first));
  }
  // Cancelling the running test keeps its FinishTest from being posted after the dialog ends; the
  // destructor joins the worker.
  if (run_) run_->cancel.store(true);
  FinishDialog(this, wxID_OK);
}

}  // namespace qmr
