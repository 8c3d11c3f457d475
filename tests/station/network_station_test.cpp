// A network camera with two streams in the running station, against a real
// RTSP server on loopback: the sub-stream is decoded and judged, and a
// motion event gives a recording whose video packets are the main stream's
// own, byte for byte, from a key frame at most PRECAPTURE seconds (plus one
// key-frame interval) before the motion. Faults (wrong password, a server
// that stops answering, one that is killed) give their messages and no
// motion event.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../support/rtsp_peer.h"
#include "../support/temp_folder.h"
#include "base/log_file.h"
#include "base/process.h"
#include "capture/camera_entry.h"
#include "capture/capture_device.h"
#include "capture/packet_tap.h"
#include "capture/video_frame.h"
#include "config/camera_settings.h"
#include "config/ini_file.h"
#include "station/camera.h"
#include "station/station.h"

namespace qmr {
namespace {

namespace fs = std::filesystem;
using testing::RtspPeer;

// One line per packet of the first video stream: "K md5" or "_ md5".
std::vector<std::string> PacketHashes(const std::string& input, const std::string& extra = "") {
  const std::string command = "ffprobe -v error " + extra +
                              " -select_streams v:0 -show_packets -show_data_hash MD5 "
                              "-show_entries packet=flags,data_hash -of csv=p=0 '" +
                              input + "' 2>/dev/null";
  std::vector<std::string> lines;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // "K__,MD5:..." or "MD5:...,K__" depending on the field order.
    const bool key = line.find('K') != std::string::npos &&
                     line.find('K') < line.find("MD5:");
    const std::size_t at = line.find("MD5:");
    if (at == std::string::npos) continue;
    lines.push_back(std::string(key ? "K " : "_ ") + line.substr(at + 4, 32));
  }
  pclose(pipe);
  return lines;
}

std::string Probe(const std::string& file, const std::string& entries) {
  const std::string command = "ffprobe -v error -select_streams v:0 -show_entries " + entries +
                              " -of csv=p=0 '" + file + "' 2>&1";
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  pclose(pipe);
  return out;
}

class NetworkStationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetApplicationFolder(home_.Path());
    StopFlag.store(0);  // an earlier station's shutdown set it
    LogFile::ResetPath();
    LogFile::SetEcho(getenv("QMR_TEST_ECHO") != nullptr);
  }

  void WriteSettings(const std::string& cameraUrl, const std::string& section) {
    std::ofstream(home_.File("qmr.ini"))
        << "[FOLDER]\nAVIDIR=" << home_.File("avi") << "\nPICDIR=" << home_.File("pic")
        << "\n[MOTION]\nSAVAVI=1\nSAVPIC=0\nDURATION=1\nPRECAPTURE=2\n"
        << "[STREAMS]\nGate=" << cameraUrl << "\n[Gate   NO.1]\n"
        << section;
  }

  std::string Log() {
    std::ifstream in(LogFile::Path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::vector<fs::path> Recordings() {
    std::vector<fs::path> found;
    std::error_code ignored;
    for (const auto& f : fs::directory_iterator(home_.File("avi"), ignored)) {
      if (f.path().extension() == ".avi") found.push_back(f.path());
    }
    return found;
  }

  testing::TempFolder home_;
};

class MotionRecordsByCopy : public NetworkStationTest,
                            public ::testing::WithParamInterface<const char*> {};

TEST_P(MotionRecordsByCopy, MotionOnTheSubStreamRecordsTheMainStreamsOwnPackets) {
  const std::string codec = GetParam();
  RtspPeer peer;
  ASSERT_TRUE(peer.Ready());
  WriteSettings(peer.Url(codec + "/main"), "SUB_STREAM=" + peer.Url(codec + "/sub") +
                                               "\nRTSP_TRANSPORT=tcp\nTHRESHOLD=1\nREFERENCE=0\n");
  Station station;
  station.Load();
  const auto opened = std::chrono::steady_clock::now();
  Camera* camera = station.OpenCamera(0);
  ASSERT_NE(camera, nullptr);
  ASSERT_NE(camera->Device()->Packets(), nullptr);

  // The picture is the sub-stream's, at its own size.
  VideoFrame frame;
  for (int i = 0; i < 10 && !camera->GrabFrame(frame); ++i) {
  }
  EXPECT_EQ(frame.Width(), 640);
  EXPECT_EQ(frame.Height(), 360);
  // Detection starts after the box's first crossing (2 to 4 s): the next
  // one, 2 s later, has its seconds before it kept since the camera began.
  std::this_thread::sleep_until(opened + std::chrono::milliseconds(4300));
  ASSERT_TRUE(camera->SetDetect(true));

  // The box crosses every four seconds; wait for a period that began and
  // ended (its recording finished).
  const CameraEntry& entry = camera->Entry();
  long long motionAt = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool ended = false;
  while (std::chrono::steady_clock::now() < deadline && !ended) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (entry.inMotion.load() && motionAt == 0) motionAt = entry.lastMotionTime.load();
    ended = motionAt != 0 && !entry.inMotion.load() && !Recordings().empty();
  }
  ASSERT_TRUE(ended) << "motion at " << motionAt << ", " << Recordings().size()
                     << " recordings\n" << Log();
  const std::uint64_t packetsSeen = camera->Device()->Packets()->Packets();
  station.Shutdown();
  EXPECT_GT(packetsSeen, 30u);

  const std::vector<fs::path> files = Recordings();
  ASSERT_EQ(files.size(), 1u);
  const std::string file = files[0].string();
  EXPECT_EQ(Probe(file, "stream=codec_name,width,height"),
            (codec == "h264" ? "h264" : "hevc") + std::string(",1920,1080\n"));
  const std::vector<std::string> recorded = PacketHashes(file);
  ASSERT_GT(recorded.size(), 15u);
  EXPECT_EQ(recorded.front()[0], 'K') << "a recording by copy begins with a key frame";

  // The main stream as another client gets it: the recording is one run of
  // its packets, byte for byte (the clip repeats every 4 s, so 12 s hold
  // any run; the key flags of an RTSP reader are not compared).
  std::vector<std::string> main =
      PacketHashes(peer.Url(codec + "/main"), "-rtsp_transport tcp -read_intervals %+12");
  ASSERT_GT(main.size(), 100u);
  auto hashOnly = [](std::vector<std::string>& lines) {
    for (std::string& line : lines) line = line.substr(2);
  };
  std::vector<std::string> run(recorded.begin(),
                               recorded.begin() + std::min<std::size_t>(recorded.size(), 60));
  hashOnly(main);
  hashOnly(run);
  const auto at = std::search(main.begin(), main.end(), run.begin(), run.end());
  ASSERT_NE(at, main.end()) << "the recorded packets are not the main stream's";
  // Each 4 s (60 packets) the box enters at packet 30 and key frames come
  // every 15 packets: with 2 s kept before the motion the recording starts
  // at the segment's packet 0, or at 45 of the one before (2 s plus at
  // most one key-frame interval), never later.
  // (The H.265 encoder may add a key frame where the box enters: the
  // recording may then start there, which is later still.)
  const long first = static_cast<long>(at - main.begin()) % 60;
  EXPECT_TRUE(first == 0 || first == 45 || (codec == "h265" && first >= 30 && first < 45))
      << "recording starts at packet " << first;

  // The seconds before the motion: at most PRECAPTURE (2 s) plus one
  // key-frame interval, and the file decodes without an error.
  const std::string decodeErrors = [&] {
    std::string out;
    std::FILE* pipe =
        popen(("ffmpeg -v error -i '" + file + "' -map 0:v -f null - 2>&1").c_str(), "r");
    char buffer[256];
    while (pipe != nullptr && std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    if (pipe != nullptr) pclose(pipe);
    return out;
  }();
  EXPECT_EQ(decodeErrors, "");
  EXPECT_EQ(Log().find("could not be started"), std::string::npos) << Log();
}

INSTANTIATE_TEST_SUITE_P(Codecs, MotionRecordsByCopy, ::testing::Values("h264", "h265"));

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Faults give their reasons in the log, and never a motion event: a wrong
// password, and a camera that stops answering and then comes back.
TEST_F(NetworkStationTest, FaultsAreNamedAndNeverCountAsMotion) {
  RtspPeer::Options locked;
  locked.auth = "basic";
  locked.user = "admin";
  locked.password = "right";
  RtspPeer peer(locked);
  ASSERT_TRUE(peer.Ready());
  WriteSettings(peer.Url("h264/sub"),
                "STREAM_USER=admin\nSTREAM_TIMEOUT=2\nTHRESHOLD=3\nREFERENCE=0\n"
                "SENSIBLE_ZONES=0,0,4,4\n");
  {
    IniFile ini;
    ASSERT_TRUE(ini.Load(home_.File("qmr.ini")));
    CameraSettings::WriteStream(ini, "Gate   NO.1", "", "tcp", "admin", "Wr0ngPw", 2);
    ASSERT_TRUE(ini.Save());
  }
  {
    Station station;
    station.Load();
    Camera* camera = station.OpenCamera(0);
    ASSERT_NE(camera, nullptr);
    camera->SetDetect(true);
    for (int i = 0; i < 50 && camera->Device()->LostSinceMs() == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(camera->Device()->LostSinceMs(), 0);
    EXPECT_NE(camera->Device()->LostReason().find("401"), std::string::npos)
        << camera->Device()->LostReason();
    EXPECT_FALSE(camera->Entry().inMotion.load());
    station.Shutdown();
  }
  const std::string log = Log();
  EXPECT_NE(log.find("401"), std::string::npos) << log;
  EXPECT_EQ(log.find("Wr0ngPw"), std::string::npos) << "the password reached the log";

  // The right password; the camera then stops answering for longer than its
  // limit and comes back: lost and back once each, no motion from the gap
  // (the zone covers a corner the box never reaches).
  {
    IniFile ini;
    ASSERT_TRUE(ini.Load(home_.File("qmr.ini")));
    CameraSettings::WriteStream(ini, "Gate   NO.1", "", "tcp", "admin", "right", 2);
    ASSERT_TRUE(ini.Save());
  }
  Station station;
  station.Load();
  Camera* camera = station.OpenCamera(0);
  ASSERT_NE(camera, nullptr);
  camera->SetDetect(true);
  VideoFrame frame;
  for (int i = 0; i < 10 && !camera->GrabFrame(frame); ++i) {
  }
  ASSERT_FALSE(frame.Empty()) << Log();
  EXPECT_EQ(camera->Device()->LostSinceMs(), 0);
  peer.Pause();
  for (int i = 0; i < 60 && camera->Device()->LostSinceMs() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(camera->Device()->LostSinceMs(), 0) << "a silent camera is noticed within its limit";
  peer.Resume();
  for (int i = 0; i < 100 && camera->Device()->LostSinceMs() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(camera->Device()->LostSinceMs(), 0) << Log();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(camera->Entry().lastMotionTime.load(), 0) << "the reconnection counted as motion";
  station.Shutdown();
  const std::string after = Log();
  // One line when it goes and one when it is back (after the first
  // station's lines about the wrong password).
  const std::string second = after.substr(log.size());
  EXPECT_EQ(Count(second, "/h264/sub lost"), 1u) << after;
  EXPECT_EQ(Count(second, "/h264/sub is back"), 1u) << after;
}

// The camera's server is killed (its connections drop at once) and started
// again on the same port: both streams come back by themselves, each says
// once that it went and once that it is back, and the gap is no motion.
TEST_F(NetworkStationTest, AKilledServerThatStartsAgainBringsTheCameraBack) {
  auto peer = std::make_unique<RtspPeer>();
  ASSERT_TRUE(peer->Ready());
  const int port = peer->Port();
  WriteSettings(peer->Url("h264/main"), "SUB_STREAM=" + peer->Url("h264/sub") +
                                            "\nSTREAM_TIMEOUT=2\nTHRESHOLD=3\nREFERENCE=0\n"
                                            "SENSIBLE_ZONES=0,0,4,4\n");
  Station station;
  station.Load();
  Camera* camera = station.OpenCamera(0);
  ASSERT_NE(camera, nullptr);
  camera->SetDetect(true);
  VideoFrame frame;
  for (int i = 0; i < 10 && !camera->GrabFrame(frame); ++i) {
  }
  ASSERT_FALSE(frame.Empty()) << Log();
  for (int i = 0; i < 50 && camera->Device()->Packets()->Packets() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  peer->Kill();
  for (int i = 0; i < 50 && camera->Device()->LostSinceMs() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(camera->Device()->LostSinceMs(), 0) << "a dropped connection is noticed";
  // Away for a few attempts, then the camera is back on its port.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  RtspPeer::Options same;
  same.port = port;
  peer = std::make_unique<RtspPeer>(same);
  ASSERT_TRUE(peer->Ready()) << "the server could not listen on its port again";
  for (int i = 0; i < 200 && camera->Device()->LostSinceMs() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(camera->Device()->LostSinceMs(), 0) << Log();
  const std::uint64_t packetsBack = camera->Device()->Packets()->Packets();
  for (int i = 0; i < 100 && camera->Device()->Packets()->Packets() < packetsBack + 15; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GE(camera->Device()->Packets()->Packets(), packetsBack + 15)
      << "the main stream is read again";
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(camera->Entry().lastMotionTime.load(), 0) << "the reconnection counted as motion";
  station.Shutdown();

  const std::string log = Log();
  EXPECT_EQ(Count(log, "/h264/sub lost"), 1u) << log;
  EXPECT_EQ(Count(log, "/h264/sub is back"), 1u) << log;
  EXPECT_EQ(Count(log, "main stream lost"), 1u) << log;
  EXPECT_EQ(Count(log, "main stream is back"), 1u) << log;
}

}  // namespace
}  // namespace qmr
