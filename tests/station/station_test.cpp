// The station without any window: cameras open, run, record and detect when
// the scheduler says so, the settings file is read again, and one instance
// holds a home folder.
#include "station/station.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "../support/temp_folder.h"
#include "base/process.h"
#include "capture/camera_entry.h"
#include "capture/capture_device.h"
#include "capture/video_frame.h"
#include "config/camera_settings.h"
#include "config/ini_file.h"
#include "station/camera.h"
#include "station/instance_lock.h"
#include "storage/event_index.h"

#include <thread>

namespace qmr {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary home, and SetUp makes it the application folder before any
// Station is built, so the qmr.ini that WriteSettings writes and the folders that Files lists
// belong to that test alone.
class StationTest : public ::testing::Test {
 protected:
  void SetUp() override { SetApplicationFolder(home_.Path()); }

  void WriteSettings(const std::string& text) {
    // The temporary stream is flushed and closed at the end of the statement, so the whole file is
    // on disk before Load or Reload reads it; each call replaces the file rather than appending to
    // it.
    std::ofstream(home_.File("qmr.ini")) << text;
  }

  // Looks up an entry by its exact section name, spaces and "NO.1" included, and returns -1 when
  // no entry has that name, which the tests check before using the result as an index.
  int IndexOf(Station& station, const std::string& name) {
    const auto& cameras = station.Cameras();
    for (std::size_t i = 0; i < cameras.size(); ++i) {
      if (cameras[i]->name == name) return static_cast<int>(i);
    }
    return -1;
  }

  std::vector<fs::path> Files(const std::string& folder, const std::string& extension) {
    std::vector<fs::path> found;
    std::error_code ignored;
    // Lists only the top level of the folder, and the error_code means a folder that was never
    // made gives an empty list instead of throwing.
    for (const auto& f : fs::directory_iterator(home_.File(folder), ignored)) {
      if (f.path().extension() == extension) found.push_back(f.path());
    }
    return found;
  }

  testing::TempFolder home_;
};

// The schedule covers all seven days from 00:00:00 to 23:59:59, so any time the test's clock gives
// falls inside the period.
constexpr const char* kPatternSettings =
    "[CODEC]\nFCCHANDLER=1196444237\nQUALITY=85\n"
    "[STREAMS]\nYard=pattern 320x240@10\n"
    "[Yard   NO.1]\nIMAGE_WIDTH=320\nIMAGE_HEIGHT=240\nFRAME_RATE=10\n"
    "SCHEDULE_DAYS=1,1,1,1,1,1,1\nSCHEDULE_TIME=00:00:00,23:59:59\n";

TEST_F(StationTest, TheSchedulerOpensAndRecordsACameraWithNoWindowAndNoUiThread) {
  WriteSettings(kPatternSettings);
  Station station;
  station.Load();
  const int yard = IndexOf(station, "Yard   NO.1");
  ASSERT_GE(yard, 0);
  // Load alone opens nothing: there is no camera at the index until something opens it.
  EXPECT_EQ(station.CameraOf(yard), nullptr);

  // Noon of today: inside the schedule's period.
  Scheduler scheduler(station.Cameras(), station, [] {
    // The clock keeps today's date and sets noon, so the test gives the same result whatever time
    // it runs.
    SystemTime t = GetLocalTime();
    t.hour = 12;
    t.minute = 0;
    return t;
  });
  // One tick inside the period opens the camera, marks its entry in use and starts its recording.
  scheduler.Tick();
  Camera* camera = station.CameraOf(yard);
  ASSERT_NE(camera, nullptr);
  EXPECT_TRUE(camera->IsRunning());
  EXPECT_TRUE(camera->IsRecording());
  EXPECT_TRUE(station.Cameras()[yard]->inUse.load());
  // A second tick keeps the one camera and its recording.
  scheduler.Tick();
  EXPECT_EQ(station.OpenCameras().size(), 1u);
  // Frames are given time to reach the recording, so the file holds more than its header when
  // compared with 4096 bytes below.
  usleep(600 * 1000);

  station.StopThreads();
  station.Shutdown();
  // The movie is examined only after Shutdown, once the recording has been closed.
  EXPECT_TRUE(station.IsShutDown());
  const auto movies = Files("AVI", ".avi");
  ASSERT_EQ(movies.size(), 1u);
  EXPECT_NE(movies[0].filename().string().find("Yard   NO.1 "), std::string::npos);
  EXPECT_GT(fs::file_size(movies[0]), 4096u);
}

TEST_F(StationTest, CamerasOpenCloseAndApplyTheirStoredSection) {
  // Gate's stream is 160x120 at 10 fps, but its section stores 320x240 at 5 fps and
  // PREVIEW_TIME=0, so the checks below show the stored section overriding the stream's own format
  // and turning the time stamp off. Yard has no section.
  WriteSettings(
      "[STREAMS]\nYard=pattern 320x240@10\nGate=pattern 160x120@10\n"
      "[Gate   NO.1]\nIMAGE_WIDTH=320\nIMAGE_HEIGHT=240\nFRAME_RATE=5\nPREVIEW_TIME=0\n");
  Station station;
  station.Load();
  // Returns how many cameras it opened: both entries in [STREAMS] open.
  EXPECT_EQ(station.OpenAllCameras(), 2);
  const int gate = IndexOf(station, "Gate   NO.1");
  Camera* camera = station.CameraOf(gate);
  ASSERT_NE(camera, nullptr);
  BitmapInfoHeader header;
  int rate = 0;
  ASSERT_TRUE(camera->Device()->GetFormat(header, rate));
  EXPECT_EQ(header.width, 320);
  EXPECT_EQ(rate, 5);
  EXPECT_FALSE(camera->Device()->Preview().ShowTimeStamp());
  VideoFrame frame;
  EXPECT_TRUE(camera->GrabFrame(frame));
  EXPECT_EQ(frame.Width(), 320);

  // An entry in use is not opened twice; a closed one can open again.
  EXPECT_EQ(station.OpenCamera(gate), nullptr);
  // Closing clears inUse and the open slot, which lets the same index open again two lines below.
  station.CloseCamera(camera);
  EXPECT_FALSE(station.Cameras()[gate]->inUse.load());
  EXPECT_EQ(station.CameraOf(gate), nullptr);
  EXPECT_NE(station.OpenCamera(gate), nullptr);

  // A camera that leaves the list closes.
  std::string problem;
  // With only Yard left in the list, Gate's entry is kept but its name is emptied, so the index
  // gate stays valid while its open camera is closed.
  ASSERT_TRUE(station.ApplyCameraList({{"Yard", "pattern 320x240@10"}}, problem)) << problem;
  EXPECT_EQ(station.OpenCameras().size(), 1u);
  EXPECT_TRUE(station.Cameras()[gate]->name.empty());
  station.Shutdown();
}

// A section written by the zone editor holds zones and a threshold but no
// format: the camera keeps its own size and rate instead of dropping to the
// old defaults (320x240, squeezed to 4:3, at 8 frames a second). A stored
// rate alone still applies, and stored sizes keep working.
TEST_F(StationTest, MissingFormatKeysMeanTheCamerasOwnSizeAndRate) {
  // Three cases: Wide has no format keys and keeps 640x360 at 12 fps; Rated stores only a rate and
  // becomes 640x360 at 5 fps; Sized stores only a size and becomes 320x240 at 12 fps.
  WriteSettings(
      "[STREAMS]\nWide=pattern 640x360@12\nRated=pattern 640x360@12\nSized=pattern 640x360@12\n"
      "[Wide   NO.1]\nTHRESHOLD=20\nSENSIBLE_ZONES=10,10,50,50\n"
      "[Rated   NO.1]\nTHRESHOLD=20\nFRAME_RATE=5\n"
      "[Sized   NO.1]\nIMAGE_WIDTH=320\nIMAGE_HEIGHT=240\n");
  Station station;
  station.Load();
  EXPECT_EQ(station.OpenAllCameras(), 3);
  struct Expected {
    const char* name;
    int width, height, rate;
  };
  for (const Expected& e : {Expected{"Wide   NO.1", 640, 360, 12}, Expected{"Rated   NO.1", 640, 360, 5},
                            Expected{"Sized   NO.1", 320, 240, 12}}) {
    // Names the camera in any failure from inside the loop.
    SCOPED_TRACE(e.name);
    Camera* camera = station.CameraOf(IndexOf(station, e.name));
    ASSERT_NE(camera, nullptr);
    BitmapInfoHeader header;
    int rate = 0;
    ASSERT_TRUE(camera->Device()->GetFormat(header, rate));
    EXPECT_EQ(header.width, e.width);
    EXPECT_EQ(header.height, e.height);
    EXPECT_EQ(rate, e.rate);
    VideoFrame frame;
    ASSERT_TRUE(camera->GrabFrame(frame));
    EXPECT_EQ(frame.Width(), e.width);
    EXPECT_EQ(frame.Height(), e.height);
  }
  station.Shutdown();
}

TEST_F(StationTest, ReloadPicksUpChangesAndKeepsTheSettingsOfAFileThatCannotBeRead) {
  // The first file turns every schedule day off and sets quality 40. The second turns every day on
  // and sets quality 70, so a reload must pick up both the codec key and the camera's own section.
  WriteSettings("[CODEC]\nQUALITY=40\n[Yard   NO.1]\nSCHEDULE_DAYS=0,0,0,0,0,0,0\n"
                "[STREAMS]\nYard=pattern\n");
  Station station;
  station.Load();
  EXPECT_EQ(station.Settings().Get().quality, 40);
  WriteSettings("[CODEC]\nQUALITY=70\n[Yard   NO.1]\nSCHEDULE_DAYS=1,1,1,1,1,1,1\n"
                "[STREAMS]\nYard=pattern\n");
  std::string problem;
  ASSERT_TRUE(station.Reload(problem));
  EXPECT_EQ(station.Settings().Get().quality, 70);
  const int yard = IndexOf(station, "Yard   NO.1");
  // days[3] is one of the seven flags: all of them are 0 before the reload and 1 after it.
  EXPECT_TRUE(station.Cameras()[yard]->GetSchedule().days[3]);

  // Once the file is gone, Reload fails and names the problem, and the settings from the last good
  // read, quality 70, stay in force.
  fs::remove(home_.File("qmr.ini"));
  EXPECT_FALSE(station.Reload(problem));
  EXPECT_NE(problem.find("cannot be read"), std::string::npos);
  EXPECT_EQ(station.Settings().Get().quality, 70);
  station.Shutdown();
}

TEST(InstanceLockTest, OneHolderPerFolderAndAKilledHoldersLockIsTakenOver) {
  testing::TempFolder folder;
  InstanceLock first;
  pid_t holder = -1;
  std::string problem;
  ASSERT_TRUE(first.Acquire(folder.Path(), holder, problem)) << problem;
  InstanceLock second;
  // A second lock on the same folder fails even inside the same process, and it reports this
  // process's id as the holder.
  EXPECT_FALSE(second.Acquire(folder.Path(), holder, problem));
  EXPECT_EQ(holder, getpid());
  EXPECT_NE(problem.find("process " + std::to_string(getpid())), std::string::npos);
  first.Release();
  EXPECT_TRUE(second.Acquire(folder.Path(), holder, problem));
  second.Release();

  // A holder killed without releasing: its lock goes with it.
  const pid_t child = fork();
  // The child exits with code 3 if it could not take the lock, so WIFSIGNALED shows that it really
  // held the lock when SIGKILL ended it without a Release.
  if (child == 0) {
    InstanceLock held;
    pid_t h = 0;
    std::string p;
    if (!held.Acquire(folder.Path(), h, p)) _exit(3);
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  InstanceLock after;
  // The killed holder's lock goes with its process, and a new holder takes it over.
  EXPECT_TRUE(after.Acquire(folder.Path(), holder, problem)) << problem;
}

TEST(CameraFileNameTest, SameSecondGetsANumberAndAFolderThatCannotBeMadeSaysWhy) {
  testing::TempFolder folder;
  SystemTime t;
  t.year = 2026;
  t.month = 12;
  t.day = 13;
  t.hour = 9;
  t.minute = 37;
  t.second = 17;
  std::string problem;
  // The name is the section name, a space, then year-month-day-hour-minute-second: 2026-12-13
  // 09:37:17 gives "Gate   NO.1 2026-12-13-09-37-17.avi".
  const std::string first = Camera::RecordingFileName(folder.File("AVI"), "Gate   NO.1", t, problem);
  EXPECT_EQ(first, folder.File("AVI/Gate   NO.1 2026-12-13-09-37-17.avi"));
  // Once a file with that name exists, a second call in the same second gets " (2)". A trailing
  // slash on the folder yields the same path.
  std::ofstream(first) << "x";
  EXPECT_EQ(Camera::RecordingFileName(folder.File("AVI") + "/", "Gate   NO.1", t, problem),
            folder.File("AVI/Gate   NO.1 2026-12-13-09-37-17 (2).avi"));
  // "file" is a regular file, so file/AVI cannot be created: the name comes back empty and the
  // problem says why.
  std::ofstream(folder.File("file")) << "x";
  EXPECT_TRUE(Camera::RecordingFileName(folder.File("file/AVI"), "Gate", t, problem).empty());
  EXPECT_NE(problem.find("can not be created"), std::string::npos);
}

}  // namespace
}  // namespace qmr

namespace qmr {
namespace {

// A camera whose section asks for round-the-clock recording records from
// its start in segments that the event index knows, beside nothing else;
// without the keys it records nothing.
TEST_F(StationTest, RoundTheClockSegmentsRunFromTheStartAndAreIndexed) {
  // Only Yard asks for round-the-clock recording, in 1-second segments. Gate's section has only a
  // size.
  WriteSettings(std::string("[CODEC]\nFCCHANDLER=1196444237\nQUALITY=85\n[FOLDER]\nAVIDIR=") +
                home_.File("avi") + "\nPICDIR=" + home_.File("pic") +
                "\n[STREAMS]\nYard=pattern 160x120@10\nGate=pattern 160x120@10\n"
                "[Yard   NO.1]\nCONTINUOUS=1\nSEGMENT_SECONDS=1\n"
                "[Gate   NO.1]\nIMAGE_WIDTH=160\nIMAGE_HEIGHT=120\n");
  Station station;
  station.Load();
  station.StartThreads();
  ASSERT_NE(station.Events(), nullptr);
  Camera* yard = station.OpenCamera(IndexOf(station, "Yard   NO.1"));
  Camera* gate = station.OpenCamera(IndexOf(station, "Gate   NO.1"));
  ASSERT_NE(yard, nullptr);
  ASSERT_NE(gate, nullptr);
  EXPECT_TRUE(yard->IsRecordingContinuously());
  EXPECT_FALSE(gate->IsRecordingContinuously());
  EXPECT_FALSE(yard->IsRecording());  // the recording by hand stays free
  // At 1 second per segment, 3.5 s gives at least the three files asserted below.
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  station.CloseCamera(yard);
  station.CloseCamera(gate);

  const auto movies = Files("avi", ".avi");
  ASSERT_GE(movies.size(), 3u);
  // The query runs from time 0 to one second ahead, so every indexed row is returned. There is one
  // row per segment file, and Gate has none.
  const auto rows = station.Events()->Query("", 0, NowMs() + 1000);
  ASSERT_EQ(rows.size(), movies.size());
  for (const EventRow& row : rows) {
    EXPECT_EQ(row.camera, "Yard   NO.1");
    EXPECT_EQ(row.kind, EventKind::Continuous);
    EXPECT_GE(row.endMs, row.startMs);
    ASSERT_EQ(row.files.size(), 1u);
    EXPECT_EQ(fs::path(row.files[0].path).filename().string().rfind("Continuous-Yard   NO.1 ", 0),
              0u);
    EXPECT_GT(row.size, 0);
  }
  // Consecutive segments join end to start, leaving no gap between files.
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i - 1].endMs, rows[i].startMs);

  // Switched off in the file: the camera stops at the next apply.
  IniFile& ini = station.SettingsFile();
  // The fields read back show the arguments in order: continuous off, 5 minutes, motion files on.
  CameraSettings::WriteContinuous(ini, "Yard   NO.1", false, 5, true);
  const CameraSettings read = CameraSettings::Read(ini, "Yard   NO.1");
  EXPECT_FALSE(read.continuous);
  EXPECT_EQ(read.segmentMinutes, 5);
  EXPECT_TRUE(read.motionFiles);
  EXPECT_EQ(read.SegmentLengthSeconds(), 1);  // the trial key still wins
  CameraSettings::WriteContinuous(ini, "Yard   NO.1", true, 0, false);
  // A length of 0 minutes is read back as 1.
  EXPECT_EQ(CameraSettings::Read(ini, "Yard   NO.1").segmentMinutes, 1);
  EXPECT_FALSE(CameraSettings::Read(ini, "Gate   NO.1").continuous);
  // Without any keys a camera's segment is 600 seconds.
  EXPECT_EQ(CameraSettings::Read(ini, "Gate   NO.1").SegmentLengthSeconds(), 600);
  StopFlag.store(1);  // the scheduler thread ends on it
  station.StopThreads();
  station.Shutdown();
  // Cleared so that a later test in the same process does not start with its threads already told
  // to stop.
  StopFlag.store(0);
}

}  // namespace
}  // namespace qmr
