// The service mode end to end, as the built program with no display: a video
// file camera with motion records and archives, SIGHUP reads a changed
// settings file, a second instance is refused with the holder's process id,
// and SIGTERM ends it through the quit stages.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "../support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return done();
}

int CountFiles(const std::string& folder, const std::string& prefix, const std::string& extension) {
  int n = 0;
  std::error_code ignored;
  for (const auto& f : fs::directory_iterator(folder, ignored)) {
    const std::string name = f.path().filename().string();
    if (name.rfind(prefix, 0) == 0 && f.path().extension() == extension) ++n;
  }
  return n;
}

// Starts the program as a service in home with no display; its output goes
// to out.
pid_t StartService(const std::string& home, const std::string& out) {
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("QMR_HOME", home.c_str(), 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::FILE* f = std::freopen(out.c_str(), "w", stdout);
    if (f == nullptr) _exit(126);
    dup2(fileno(stdout), 2);
    execl(QMR_PROGRAM, QMR_PROGRAM, "--service", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

TEST(ServiceTest, RecordsArchivesReloadsRefusesASecondAndStopsOnSigterm) {
  qmr::testing::TempFolder home;
  // A grey scene that a red square crosses for four seconds of every ten.
  const std::string clip = home.File("clip.mp4");
  const std::string make =
      "ffmpeg -loglevel error -y -f lavfi -i color=c=gray:s=320x240:r=10:d=20 -f lavfi -i "
      "color=c=red:s=60x60:r=10:d=20 -filter_complex "
      "\"[0][1]overlay=x='if(lt(mod(t\\,10)\\,4)\\,mod(t\\,10)*60\\,260)':y=90\" "
      "-c:v mjpeg -q:v 3 -pix_fmt yuvj420p '" + clip + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const std::string settings = home.File("qmr.ini");
  const std::string common =
      "[STARTUP]\nDETECT=1\n[CODEC]\nFCCHANDLER=1196444237\nQUALITY=85\n"
      "[MOTION]\nSAVAVI=1\nSAVPIC=1\nDURATION=2\n"
      "[STREAMS]\nClip=" + clip + "\n"
      "[Clip   NO.1]\nIMAGE_WIDTH=320\nIMAGE_HEIGHT=240\nFRAME_RATE=10\nTHRESHOLD=2\n"
      "REFERENCE=1\n";
  std::ofstream(settings) << common;

  const std::string out = home.File("out.txt");
  const pid_t service = StartService(home.Path(), out);
  ASSERT_GT(service, 0);

  // Motion: a motion recording and the picture archive of its period.
  EXPECT_TRUE(WaitFor([&] { return CountFiles(home.File("AVI"), "Motion-", ".avi") > 0; }, 40))
      << qmr::testing::ReadWhole(out);
  EXPECT_TRUE(WaitFor([&] { return CountFiles(home.File("PIC"), "", ".zip") > 0; }, 40))
      << qmr::testing::ReadWhole(out);

  // A second instance in the same home is refused, naming the holder.
  const std::string second = "env -u DISPLAY QMR_HOME='" + home.Path() + "' '" QMR_PROGRAM
                             "' --service >'" + home.File("second.txt") + "' 2>&1";
  const int rc = std::system(second.c_str());
  EXPECT_EQ(WEXITSTATUS(rc), 1);
  EXPECT_NE(qmr::testing::ReadWhole(home.File("second.txt")).find("process " + std::to_string(service)),
            std::string::npos)
      << qmr::testing::ReadWhole(home.File("second.txt"));

  // SIGHUP: a schedule added to the file starts a recording by schedule.
  std::ofstream(settings) << common
                          << "SCHEDULE_DAYS=1,1,1,1,1,1,1\nSCHEDULE_TIME=00:00:00,23:59:59\n";
  ASSERT_EQ(kill(service, SIGHUP), 0);
  EXPECT_TRUE(WaitFor([&] { return CountFiles(home.File("AVI"), "Clip   NO.1 ", ".avi") > 0; }, 15))
      << qmr::testing::ReadWhole(out);
  EXPECT_NE(qmr::testing::ReadWhole(out).find("The settings file was read again"), std::string::npos);

  // SIGTERM: the quit stages end it in time, the log says so.
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_EQ(kill(service, SIGTERM), 0);
  int status = 0;
  bool ended = WaitFor([&] { return waitpid(service, &status, WNOHANG) == service; }, 30);
  if (!ended) {
    kill(service, SIGKILL);
    waitpid(service, &status, 0);
  }
  ASSERT_TRUE(ended) << qmr::testing::ReadWhole(out);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(25));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string log = qmr::testing::ReadWhole(home.File("log.txt"));
  EXPECT_NE(log.find("Quelmar Video Capture service stopped"), std::string::npos) << log;
  // The scheduled recording was closed whole: ffprobe reads it.
  for (const auto& f : fs::directory_iterator(home.File("AVI"))) {
    const std::string probe = "ffprobe -v error '" + f.path().string() + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(probe.c_str()), 0) << f.path();
  }
}

TEST(ServiceTest, NoCameraIsSaidAndTheServiceStillStops) {
  qmr::testing::TempFolder home;
  std::ofstream(home.File("qmr.ini")) << "[STARTUP]\nDETECT=1\n";
  const std::string out = home.File("out.txt");
  const pid_t service = StartService(home.Path(), out);
  EXPECT_TRUE(WaitFor([&] {
    return qmr::testing::ReadWhole(out).find("cameras run") != std::string::npos;
  }, 20)) << qmr::testing::ReadWhole(out);
  ASSERT_EQ(kill(service, SIGINT), 0);
  int status = 0;
  ASSERT_TRUE(WaitFor([&] { return waitpid(service, &status, WNOHANG) == service; }, 30));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string said = qmr::testing::ReadWhole(out);
  // Local webcams may exist on a machine; without them the service says so.
  if (said.find("0 of 0 cameras run") != std::string::npos) {
    EXPECT_NE(said.find("No camera to watch"), std::string::npos) << said;
  }
}

}  // namespace
