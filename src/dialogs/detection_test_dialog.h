// "Test detection on a recording": the motion periods the camera's current
// detection settings find in a recorded file, each with the picture that
// started it and why it fired, so that settings can be tried on last night's
// false alarm without waiting for the next one.
#pragma once

#include <wx/dialog.h>

#include <string>

#include "motion/detection_replay.h"

class wxListCtrl;
class wxListEvent;
class wxStaticBitmap;
class wxStaticText;

namespace qmr {

class AppContext;

class DetectionTestDialog : public wxDialog {
 public:
  // Shows what ReplayDetection found in the file at path.
  DetectionTestDialog(wxWindow* parent, const std::string& cameraName, const std::string& path,
                      ReplayResult result);

  // Runs the camera's current settings over the file, with a progress window
  // the user may cancel. A file that cannot be read is reported through
  // context (an error box) and gives null; otherwise the dialog, not shown
  // yet (the caller shows it and destroys it).
  static DetectionTestDialog* Run(wxWindow* parent, AppContext& context,
                                  const std::string& cameraName, const std::string& path);

  const ReplayResult& Result() const { return result_; }
  wxListCtrl* List() const { return list_; }
  wxStaticText* Summary() const { return summary_; }
  wxStaticText* Why() const { return why_; }
  // Shows period index in the large picture (the list's selection does the
  // same).
  void ShowPeriod(int index);
  int ShownPeriod() const { return shown_; }

  // "1:02.4" for 62.4 seconds.
  static std::string TimeText(double seconds);

 private:
  void OnSelected(wxListEvent& event);

  ReplayResult result_;
  wxListCtrl* list_ = nullptr;
  wxStaticBitmap* picture_ = nullptr;
  wxStaticText* summary_ = nullptr;
  wxStaticText* why_ = nullptr;
  int shown_ = -1;
};

}  // namespace qmr
