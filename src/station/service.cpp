/*
 * Runs the program with no display. It takes the instance lock in the settings folder, loads the
 * station, opens every listed camera and starts the threads. It then polls every 200 ms until
 * StopFlag is set, rereading the settings whenever SIGHUP arrived, and on stop ends the threads
 * before shutting the station down.
 */
#include "station/service.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "base/log_file.h"
#include "base/process.h"
#include "capture/camera_entry.h"
#include "station/camera.h"
#include "station/instance_lock.h"
#include "station/station.h"

namespace qmr {

namespace {

// Set by the SIGHUP handler and cleared by the loop's exchange, so several signals between two
// polls cause one reload.
std::atomic<int> g_reload{0};

void OnReloadSignal(int) { g_reload.store(1); }

void InstallReloadSignal() {
  struct sigaction sa {};
  sa.sa_handler = OnReloadSignal;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &sa, nullptr);
}

}  // namespace

// "/etc/qmr/qmr.ini" gives "/etc/qmr", "/qmr.ini" gives "/", and a bare "qmr.ini" gives ".".
std::string SettingsFolder() {
  const std::string path = SettingsFilePath();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

int RunService() {
  LogFile::SetEcho(true);
  InstanceLock lock;
  pid_t holder = 0;
  std::string problem;
  // Taken first, so a second instance exits with status 1 before it reads settings or opens
  // cameras.
  if (!lock.Acquire(SettingsFolder(), holder, problem)) {
    std::fprintf(stderr, "qmr: %s\n", problem.c_str());
    return 1;
  }
  InstallReloadSignal();
  LogFile::Write("Quelmar Video Capture runs as a service in " + ApplicationFolder() +
                 " (process " + std::to_string(getpid()) + ")");

  Station station;
  station.Load();
  ApplyFileModePolicy(station.Settings().Get().groupAccess);
  NarrowToOwner(SettingsFilePath(), "settings file");
  int listed = 0;
  // Entries with an empty name are not counted.
  for (const auto& entry : station.Cameras()) listed += entry->name.empty() ? 0 : 1;
  if (listed == 0) {
    LogFile::Write(
        "No camera to watch: connect a camera or list network cameras, video files or test "
        "patterns in the STREAMS section of " +
        SettingsFilePath());
  }
  station.OpenAllCameras();
  int running = 0;
  for (Camera* camera : station.OpenCameras()) {
    if (camera->IsRunning()) {
      ++running;
    } else {
      LogFile::Write("The camera " + camera->Entry().name + " could not be started");
    }
  }
  LogFile::Writef("%d of %d cameras run", running, listed);
  station.StartThreads();

  while (StopFlag.load() == 0) {
    usleep(200 * 1000);
    if (g_reload.exchange(0) != 0) {
      if (station.Reload(problem)) {
        LogFile::Write("The settings file was read again");
      } else {
        LogFile::Write(problem + "; the settings stay as they were");
      }
    }
  }
  LogFile::Write("Quelmar Video Capture service stops");
  station.StopThreads();
  station.Shutdown();
  LogFile::Write("Quelmar Video Capture service stopped");
  return 0;
}

}  // namespace qmr
