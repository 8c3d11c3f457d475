// The camera panes fill the main window: cameras opened one after another
// (each new pane joins the grid) and tiled again leave no empty band.
#include <gtest/gtest.h>
#include <wx/aui/aui.h>
#include <wx/weakref.h>

#include <string>
#include <vector>

#include "app/command_ids.h"
#include "app/main_frame.h"
#include "camera/camera_frame.h"
#include "gui_test_support.h"

namespace qmr {
namespace {

using test::HomeFolder;
using test::PumpUntil;

class TileTest : public ::testing::Test {
 protected:
  void SetUp() override { StopFlag = 0; }
  void TearDown() override {
    if (frame_ != nullptr) {
      frame_->Destroy();
      PumpUntil([this] { return frame_ == nullptr; }, 15000);
    }
    StopFlag = 0;
  }
  HomeFolder home_;
  wxWeakRef<MainFrame> frame_;
};

// The share of the client area that the panes' rectangles (window and
// caption) cover, and how far down the lowest one reaches.
void Coverage(MainFrame& frame, double* covered, double* bottom) {
  const wxSize area = frame.GetClientSize();
  const int caption =
      frame.PaneManager().GetArtProvider()->GetMetric(wxAUI_DOCKART_CAPTION_SIZE);
  long long sum = 0;
  int lowest = 0;
  for (CameraFrame* w : frame.CameraWindows()) {
    const wxRect r = w->GetRect();
    sum += static_cast<long long>(r.width) * (r.height + caption);
    lowest = std::max(lowest, r.GetBottom() + 1);
  }
  *covered = static_cast<double>(sum) / (static_cast<double>(area.x) * area.y);
  *bottom = static_cast<double>(lowest) / area.y;
}

TEST_F(TileTest, PanesFillTheWindowForOneToFourCameras) {
  std::string ini = "[STARTUP]\nOPENALL=0\n\n[STREAMS]\n";
  for (int i = 1; i <= 4; ++i) ini += "Cam" + std::to_string(i) + "=pattern 320x240@5\n";
  home_.Write("qmr.ini", ini);
  frame_ = new MainFrame();
  frame_->SetMessageBoxShower([](const MessageBoxRequest&) {});
  frame_->Show();
  frame_->SetSize(1200, 900);
  PumpUntil([] { return false; }, 300);
  MainFrame& frame = *frame_;
  ASSERT_EQ(frame.Cameras().size(), 4u);
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    ASSERT_NE(frame.OpenCameraWindow(n - 1), nullptr);
    ASSERT_TRUE(PumpUntil([&] { return static_cast<int>(frame.CameraWindows().size()) == n; }));
    PumpUntil([] { return false; }, 300);
    double covered = 0, bottom = 0;
    Coverage(frame, &covered, &bottom);
    EXPECT_GT(covered, 0.85) << "bottom " << bottom;
    EXPECT_GT(bottom, 0.9) << "covered " << covered;
    EXPECT_LE(covered, 1.01);
  }
  // Tiling again, and after the window changed its size, still fills it.
  frame.SetSize(1000, 700);
  PumpUntil([] { return false; }, 500);
  frame.TileCameraWindows();
  PumpUntil([] { return false; }, 300);
  double covered = 0, bottom = 0;
  Coverage(frame, &covered, &bottom);
  EXPECT_GT(covered, 0.85);
  EXPECT_GT(bottom, 0.9);
}


// "Please choose a codec first" comes as a question that opens the
// Compressor settings on yes; other messages stay plain boxes.
TEST_F(TileTest, AskingForACompressorOffersTheCompressorSettings) {
  home_.Write("qmr.ini", "[STARTUP]\nOPENALL=0\n");
  frame_ = new MainFrame();
  std::vector<MessageBoxRequest> boxes, offers;
  frame_->SetMessageBoxShower([&](const MessageBoxRequest& r) { boxes.push_back(r); });
  bool answer = false;
  frame_->SetCompressorOffer([&](const MessageBoxRequest& r) {
    offers.push_back(r);
    return answer;
  });
  int opened = 0;
  // Stands in for the dialog, which would wait for a user.
  frame_->Bind(wxEVT_MENU, [&](wxCommandEvent&) { ++opened; }, kIdCompressorSettings);
  frame_->Show();
  frame_->PostMessageBox("In order to save AVI file, please choose a compress codec first!",
                         "Error", 0);
  ASSERT_TRUE(PumpUntil([&] { return offers.size() == 1; }));
  PumpUntil([] { return false; }, 200);
  EXPECT_EQ(opened, 0);
  EXPECT_NE(offers[0].text.find("Open the Compressor settings now?"), std::string::npos);
  answer = true;
  frame_->PostMessageBox(
      "In order to save AVI file when motion is detected, \nplease choose a codec first!", "Error",
      0);
  ASSERT_TRUE(PumpUntil([&] { return opened == 1; }));
  EXPECT_EQ(offers.size(), 2u);
  frame_->PostMessageBox("Something else", "Error", 0);
  ASSERT_TRUE(PumpUntil([&] { return boxes.size() == 1; }));
  EXPECT_EQ(offers.size(), 2u);
}

}  // namespace
}  // namespace qmr
