// The camera manager: a video file added, tested and opened at once with
// File > New camera, then removed again, with the rest of the settings file
// unchanged; a network camera with two streams and a password tested
// against a real RTSP server, stored in its section and shown masked.
#include <gtest/gtest.h>
#include <wx/weakref.h>

#include <cstdlib>

#include "../support/rtsp_peer.h"
#include "app/command_ids.h"
#include "config/camera_settings.h"
#include "config/ini_file.h"
#include "app/main_frame.h"
#include "camera/camera_frame.h"
#include "dialogs/camera_manager_dialog.h"
#include "gui_test_support.h"

namespace qmr {
namespace {

using test::HomeFolder;
using test::PumpUntil;

const char kSettings[] =
    "# kept as it is\n[STARTUP]\nOPENALL=0\t\t\t#by hand\n\n[STREAMS]\n\n[Other   NO.1]\nX=1\n";

TEST(CameraManagerTest, KindsAndValues) {
  std::string parameters;
  EXPECT_EQ(StreamKindOf("pattern 320x240@10", &parameters), StreamKind::Pattern);
  EXPECT_EQ(parameters, "320x240@10");
  EXPECT_EQ(StreamKindOf("rtsp://192.0.2.1/a"), StreamKind::Network);
  EXPECT_EQ(StreamKindOf("/home/me/a.mp4"), StreamKind::File);
  EXPECT_EQ(StreamKindOf("file:///home/me/a.mp4"), StreamKind::File);
  EXPECT_EQ(StreamValue(StreamKind::Pattern, ""), "pattern");
  EXPECT_EQ(StreamValue(StreamKind::Pattern, " 640x480 "), "pattern 640x480");
  EXPECT_EQ(StreamValue(StreamKind::File, " /a.mp4 "), "/a.mp4");
}

TEST(CameraManagerTest, AddTestOpenAndRemoveAFileCamera) {
  StopFlag = 0;
  HomeFolder home;
  home.Write("qmr.ini", kSettings);
  const std::string clip = home.File("clip.avi");
  const std::string make =
      "ffmpeg -loglevel error -y -f lavfi -i testsrc=size=160x120:rate=10 "
      "-t 2 -c:v mjpeg '" +
      clip + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);

  wxWeakRef<MainFrame> frame = new MainFrame();
  std::vector<MessageBoxRequest> boxes;
  frame->SetMessageBoxShower([&boxes](const MessageBoxRequest& r) { boxes.push_back(r); });
  frame->Show();
  ASSERT_TRUE(frame->CameraWindows().empty());

  {
    CameraManagerDialog dialog(frame, {{"Webcam   NO.1", "/dev/video0"}}, frame->ListedCameras());
    dialog.Show();
    // The local row cannot be tested or removed.
    EXPECT_FALSE(dialog.StartTest(0));
    dialog.RemoveRow(0);
    dialog.AddStream({"Clip", clip});
    dialog.AddStream({"Missing", home.File("no-such.avi")});
    EXPECT_EQ(dialog.SelectedRow(), 2);

    // The test runs on a worker: the dialog keeps answering meanwhile.
    ASSERT_TRUE(dialog.StartTest(1));
    EXPECT_FALSE(dialog.StartTest(2));  // one at a time
    ASSERT_TRUE(PumpUntil([&] { return !dialog.TestRunning(); },
                          CameraManagerDialog::kTestTimeoutMs + 5000));
    EXPECT_TRUE(dialog.TestShowsPicture());
    EXPECT_NE(dialog.TestResult().find("160 x 120"), std::string::npos) << dialog.TestResult();

    ASSERT_TRUE(dialog.StartTest(2));
    ASSERT_TRUE(PumpUntil([&] { return !dialog.TestRunning(); },
                          CameraManagerDialog::kTestTimeoutMs + 5000));
    EXPECT_FALSE(dialog.TestShowsPicture());
    EXPECT_NE(dialog.TestResult().find("Missing: "), std::string::npos) << dialog.TestResult();

    dialog.RemoveRow(2);
    ASSERT_EQ(dialog.Streams().size(), 1u);
    ASSERT_TRUE(frame->ApplyCameraList(dialog.Streams()));
  }
  EXPECT_EQ(home.Read("qmr.ini"),
            "# kept as it is\n[STARTUP]\nOPENALL=0\t\t\t#by hand\n\n[STREAMS]\nClip=" + clip +
                "\n\n[Other   NO.1]\nX=1\n");

  // Opened at once, without a restart.
  wxCommandEvent newCamera(wxEVT_MENU, kIdNewCamera);
  frame->ProcessWindowEvent(newCamera);
  ASSERT_EQ(frame->CameraWindows().size(), 1u);
  EXPECT_EQ(frame->CameraWindows().front()->Entry().name, "Clip   NO.1");
  PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(boxes.empty());

  // Removed: its window closes, and New camera has nothing left to open.
  ASSERT_TRUE(frame->ApplyCameraList({}));
  EXPECT_TRUE(PumpUntil([&] { return frame->CameraWindows().empty(); }, 5000));
  frame->ProcessWindowEvent(newCamera);
  PumpUntil([&] { return !boxes.empty(); }, 5000);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, MainFrame::NoDeviceText(false));
  EXPECT_EQ(
      home.Read("qmr.ini"),
      "# kept as it is\n[STARTUP]\nOPENALL=0\t\t\t#by hand\n\n[STREAMS]\n\n[Other   NO.1]\nX=1\n");

  // Added again under the same name: the same settings section.
  ASSERT_TRUE(frame->ApplyCameraList({{"Clip", clip}}));
  frame->ProcessWindowEvent(newCamera);
  ASSERT_EQ(frame->CameraWindows().size(), 1u);
  EXPECT_EQ(frame->CameraWindows().front()->Entry().name, "Clip   NO.1");

  frame->Destroy();
  PumpUntil([&] { return frame == nullptr; }, 15000);
  StopFlag = 0;
}

TEST(CameraManagerTest, StreamsAreDescribedForPeople) {
  StreamInfo info;
  info.codec = "hevc";
  info.width = 640;
  info.height = 360;
  info.frameRate = 15.0;
  EXPECT_EQ(DescribeStream(info), "H.265, 640 x 360, 15 fps");
  info.codec = "h264";
  info.frameRate = 30000.0 / 1001.0;
  EXPECT_EQ(DescribeStream(info), "H.264, 640 x 360, 29.97 fps");
  info.codec = "mpeg4";
  info.frameRate = 0.0;
  EXPECT_EQ(DescribeStream(info), "mpeg4, 640 x 360, rate not announced");
}

TEST(CameraManagerTest, TheSourceDialogKeepsTheConnectionOfANetworkCameraOnly) {
  StopFlag = 0;
  HomeFolder home;
  StreamConnection stored;
  stored.timeoutSeconds = 25;  // not edited in the dialog: kept
  CameraSourceDialog dialog(nullptr, {"Door", "rtsp://192.0.2.7/main"}, stored);
  StreamConnection typed;
  typed.subStream = "rtsp://192.0.2.7/sub";
  typed.user = "admin";
  typed.password = " pass word ";
  typed.transport = "udp";
  dialog.SetConnection(typed);
  StreamConnection got = dialog.Connection();
  EXPECT_EQ(got.subStream, "rtsp://192.0.2.7/sub");
  EXPECT_EQ(got.user, "admin");
  EXPECT_EQ(got.password, " pass word ");  // spaces belong to a password
  EXPECT_EQ(got.transport, "udp");
  EXPECT_EQ(got.timeoutSeconds, 25);
  // A video file has no connection: what was stored comes back untouched.
  dialog.SetFields("Door", StreamKind::File, "/tmp/a.mp4");
  EXPECT_EQ(dialog.Connection(), stored);
  dialog.Destroy();
}

TEST(CameraManagerTest, ANetworkCameraIsTestedStoredAndShownMasked) {
  StopFlag = 0;
  HomeFolder home;
  home.Write("qmr.ini", kSettings);
  testing::RtspPeer::Options auth;
  auth.auth = "digest";
  auth.user = "viewer";
  auth.password = "s3cr:t@pw";
  testing::RtspPeer peer(auth);
  ASSERT_TRUE(peer.Ready());

  wxWeakRef<MainFrame> frame = new MainFrame();
  std::vector<MessageBoxRequest> boxes;
  frame->SetMessageBoxShower([&boxes](const MessageBoxRequest& r) { boxes.push_back(r); });
  frame->Show();

  StreamConnection door;
  door.subStream = peer.Url("h264/sub");
  door.user = auth.user;
  door.password = auth.password;
  // The password typed into the address, and a wrong one.
  const std::string yardUrl = "rtsp://viewer:wrong-one@127.0.0.1:" +
                              std::to_string(peer.Port()) + "/h265/main";
  const int testWait = 2 * 2 * door.timeoutSeconds * 1000 + 5000;
  {
    CameraManagerDialog dialog(frame, {}, frame->ListedCameras(),
                               frame->GetStation().ListedConnections());
    dialog.Show();
    dialog.AddStream({"Door", peer.Url("h264/main")}, door);
    dialog.AddStream({"Yard", yardUrl});
    EXPECT_EQ(dialog.CellText(1, 2),
              "rtsp://viewer:***@127.0.0.1:" + std::to_string(peer.Port()) + "/h265/main");
    EXPECT_EQ(dialog.CellText(0, 3), peer.Url("h264/sub"));

    ASSERT_TRUE(dialog.StartTest(0));
    ASSERT_TRUE(PumpUntil([&] { return !dialog.TestRunning(); }, testWait));
    EXPECT_TRUE(dialog.TestShowsPicture());
    EXPECT_TRUE(dialog.TestShowsSubPicture());
    EXPECT_NE(dialog.TestResult().find("Main stream: H.264, 1920 x 1080, 15 fps"),
              std::string::npos)
        << dialog.TestResult();
    EXPECT_NE(dialog.TestResult().find("Sub-stream: H.264, 640 x 360, 15 fps"),
              std::string::npos)
        << dialog.TestResult();

    ASSERT_TRUE(dialog.StartTest(1));
    ASSERT_TRUE(PumpUntil([&] { return !dialog.TestRunning(); }, testWait));
    EXPECT_FALSE(dialog.TestShowsPicture());
    EXPECT_NE(dialog.TestResult().find("Main stream: 401 unauthorized"), std::string::npos)
        << dialog.TestResult();
    EXPECT_EQ(dialog.TestResult().find("wrong-one"), std::string::npos) << dialog.TestResult();

    // A test still running when the dialog goes is cut short, not waited out.
    ASSERT_TRUE(dialog.StartTest(0));
    ASSERT_TRUE(frame->ApplyCameraList(dialog.Streams(), dialog.Connections()));
  }
  EXPECT_TRUE(boxes.empty());

  // The connection is in the camera's section, the password scrambled; the
  // camera without one got no section; the manager reads it all back.
  const std::string text = home.Read("qmr.ini");
  EXPECT_NE(text.find("[Door   NO.1]"), std::string::npos) << text;
  EXPECT_NE(text.find("SUB_STREAM=" + peer.Url("h264/sub")), std::string::npos) << text;
  EXPECT_NE(text.find("STREAM_USER=viewer"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cr:t@pw"), std::string::npos) << text;
  EXPECT_EQ(text.find("[Yard   NO.1]"), std::string::npos) << text;
  const std::vector<StreamConnection> back = frame->GetStation().ListedConnections();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0], door);
  EXPECT_EQ(back[1], StreamConnection{});

  // Applying the same list again writes nothing.
  ASSERT_TRUE(frame->ApplyCameraList(frame->ListedCameras(), back));
  EXPECT_EQ(home.Read("qmr.ini"), text);

  frame->Destroy();
  PumpUntil([&] { return frame == nullptr; }, 15000);
  StopFlag = 0;
}

}  // namespace
}  // namespace qmr
