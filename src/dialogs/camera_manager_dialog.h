// File > Cameras...: every camera the program knows. The local devices are
// listed read-only; the cameras of the STREAMS section (network cameras,
// video files, test patterns) can be added, edited, removed and tried with
// "Test", which opens the source on a worker thread and shows one picture or
// the error. A network camera also has a sub-stream, a user, a password and
// a transport; its test shows a picture of each stream with the codec, size
// and rate. Addresses are shown with their password masked.
#pragma once

#include <wx/dialog.h>
#include <wx/image.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capture/stream_input.h"
#include "config/streams_section.h"
#include "station/camera_streams.h"

class wxButton;
class wxChoice;
class wxListCtrl;
class wxListEvent;
class wxStaticBitmap;
class wxStaticText;
class wxTextCtrl;

namespace qmr {

// A local device row: its name and device node.
struct LocalCameraRow {
  std::string name;
  std::string device;
};

enum class StreamKind { Network, File, Pattern };

// Which kind a STREAMS value is, and the value without "pattern" for a test
// pattern (its parameters).
StreamKind StreamKindOf(const std::string& value, std::string* parameters = nullptr);
// The STREAMS value of a kind and the text typed in the source field.
std::string StreamValue(StreamKind kind, const std::string& typed);

// "H.264", "H.265", "Motion JPEG" or FFmpeg's name; its size and rate:
// "H.264, 1920 x 1080, 15 fps".
std::string DescribeStream(const StreamInfo& info);

// Adds or edits one listed camera: name, kind, source and, for a network
// camera, its connection.
class CameraSourceDialog : public wxDialog {
 public:
  CameraSourceDialog(wxWindow* parent, const StreamListing& listing,
                     const StreamConnection& connection = StreamConnection{});
  // The values; for tests, which fill the fields and press OK themselves.
  void SetFields(const std::string& name, StreamKind kind, const std::string& source);
  // Fills the connection fields (sub-stream, user, password, transport).
  void SetConnection(const StreamConnection& connection);
  StreamListing Listing() const;
  // The connection fields (kept as they were for other kinds).
  StreamConnection Connection() const;
  // Checks the fields; shows the problem and returns false when they are bad.
  bool Validate() override;

 private:
  void OnKind();
  void OnBrowse();

  wxTextCtrl* name_ = nullptr;
  wxChoice* kind_ = nullptr;
  wxTextCtrl* source_ = nullptr;
  wxButton* browse_ = nullptr;
  wxStaticText* hint_ = nullptr;
  wxTextCtrl* subStream_ = nullptr;
  wxTextCtrl* user_ = nullptr;
  wxTextCtrl* password_ = nullptr;
  wxChoice* transport_ = nullptr;
  StreamConnection connection_;
};

class CameraManagerDialog : public wxDialog {
 public:
  // How long "Test" waits for the first picture.
  static constexpr int kTestTimeoutMs = 10000;

  // connections go with streams, one for one (missing ones: the defaults).
  CameraManagerDialog(wxWindow* parent, std::vector<LocalCameraRow> locals,
                      std::vector<StreamListing> streams,
                      std::vector<StreamConnection> connections = {});
  ~CameraManagerDialog() override;

  // The listed cameras as they are now (what OK stores), and their
  // connections in the same order.
  const std::vector<StreamListing>& Streams() const { return streams_; }
  const std::vector<StreamConnection>& Connections() const { return connections_; }

  // What the buttons do, for tests: row indexes count the local rows first.
  void AddStream(const StreamListing& listing,
                 const StreamConnection& connection = StreamConnection{});
  // Replaces the name and source; the connection stays unless one is given.
  void ReplaceStream(int row, const StreamListing& listing);
  void ReplaceStream(int row, const StreamListing& listing, const StreamConnection& connection);
  void RemoveRow(int row);
  void SelectRow(int row);
  int SelectedRow() const;
  // Starts the test of a row (false for a local row or while a test runs).
  bool StartTest(int row);
  bool TestRunning() const { return testing_; }
  // The result shown below the list: "" while none; a picture's size (for a
  // network camera each stream's codec, size and rate) or the error text.
  std::string TestResult() const { return testResult_; }
  // A picture of the (main) stream is shown / of the sub-stream.
  bool TestShowsPicture() const { return testPicture_; }
  bool TestShowsSubPicture() const { return testSubPicture_; }
  // The text of the list's cell (for tests: addresses appear masked).
  std::string CellText(int row, int column) const;

 private:
  struct TestRun;

  void Refill();
  void UpdateButtons();
  bool IsLocalRow(int row) const { return row >= 0 && row < static_cast<int>(locals_.size()); }
  int StreamIndex(int row) const { return row - static_cast<int>(locals_.size()); }
  void OnAdd();
  void OnEdit();
  void OnRemove();
  void OnTest();
  void OnOk();
  void FinishTest(const std::shared_ptr<TestRun>& run);
  void JoinTest();
  void ShowPicture(wxStaticBitmap* target, const std::vector<std::uint8_t>& rgb, int width,
                   int height);

  std::vector<LocalCameraRow> locals_;
  std::vector<StreamListing> streams_;
  std::vector<StreamConnection> connections_;
  wxListCtrl* list_ = nullptr;
  wxButton* edit_ = nullptr;
  wxButton* remove_ = nullptr;
  wxButton* test_ = nullptr;
  wxStaticBitmap* preview_ = nullptr;
  wxStaticBitmap* subPreview_ = nullptr;
  wxStaticText* status_ = nullptr;

  std::thread worker_;
  std::shared_ptr<TestRun> run_;
  bool testing_ = false;
  std::string testResult_;
  bool testPicture_ = false;
  bool testSubPicture_ = false;
};

}  // namespace qmr
