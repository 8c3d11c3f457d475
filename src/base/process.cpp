/*
 * Holds process-wide plumbing: the stop flag set by SIGINT and SIGTERM, and the choice of home,
 * log and media folders. It also creates folders and checks that they can be written, finds
 * resource files, sets the file mode policy, and starts detached worker threads whose atomic
 * handle is cleared when they end. Small time and text helpers complete it. Every folder getter
 * first calls FillFoldersOnce, so the folders are chosen once, lazily, from the environment and
 * the executable's location. SetApplicationFolder overrides all three folders afterwards.
 * ProcessStart clears the stop flag, sets the umask, fills the folders and installs the signal
 * handlers, in that order.
 */
#include "base/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/log_file.h"

namespace qmr {

// Set to 1 by OnStopSignal; ProcessStart resets it to 0.
std::atomic<int> StopFlag{0};

namespace {

std::string& AppFolderStorage() {
  static std::string folder;
  return folder;
}


std::string& LogFolderStorage() {
  static std::string folder;
  return folder;
}

std::string& MediaFolderStorage() {
  static std::string folder;
  return folder;
}

bool g_installed = false;

std::string ExecutableFolder() {
  char buf[4096];
  // readlink writes no terminator, hence the one byte kept free and the explicit zero. Example:
  // "/usr/bin/qmr" gives "/usr/bin", and an executable at the root gives "/".
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  std::string path(buf);
  auto pos = path.rfind(kPathSeparator);
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

// Known without the folder choice, so that the command line can find the
// program's own files before QMR_HOME is settled.
const std::string& ProgramFolderStorage() {
  // Computed once, on the first call.
  static const std::string folder = ExecutableFolder();
  return folder;
}

std::string WithoutTrailingSeparator(std::string folder) {
  while (folder.size() > 1 && folder.back() == kPathSeparator) folder.pop_back();
  return folder;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

bool IsAbsolute(const std::string& path) { return !path.empty() && path[0] == kPathSeparator; }

std::string ReadSmallFile(const std::string& path) {
  std::string text;
  if (FILE* f = std::fopen(path.c_str(), "rbe")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0 && text.size() < 65536) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

std::once_flag g_folderOnce;

void FillFoldersOnce() {
  std::call_once(g_folderOnce, [] {
    if (!AppFolderStorage().empty()) return;  // set by a test before any use
    FolderInputs in;
    in.programFolder = ProgramFolderStorage();
    struct stat st;
    // A CMakeCache.txt beside the executable marks a build tree, which makes ChooseFolders keep
    // every folder in the program folder.
    in.buildTree = stat((in.programFolder + "/CMakeCache.txt").c_str(), &st) == 0;
    in.qmrHome = Env("QMR_HOME");
    in.userHome = Env("HOME");
    in.xdgConfigHome = Env("XDG_CONFIG_HOME");
    in.xdgStateHome = Env("XDG_STATE_HOME");
    char cwd[4096];
    if (getcwd(cwd, sizeof(cwd))) in.workingFolder = cwd;
    const FolderChoice choice = ChooseFolders(in);
    AppFolderStorage() = choice.home;
    LogFolderStorage() = choice.log;
    MediaFolderStorage() = choice.media;
    g_installed = choice.installed;
    // The folders that hold the settings and the log must exist before the
    // first write; a failure is reported at start by the windows, which
    // check every folder with EnsureWritableFolder.
    std::string ignored;
    EnsureWritableFolder(choice.home, ignored);
    if (choice.log != choice.home) EnsureWritableFolder(choice.log, ignored);
  });
}

// Only stores to the atomic flag; the loops that watch StopFlag do the stopping.
extern "C" void OnStopSignal(int) { StopFlag.store(1); }

struct ThreadStart {
  ThreadFunction function;
  void* argument;
  ThreadHandle* handle;
};

void* ThreadTrampoline(void* p) {
  // The start block is copied and freed before the function runs, so it is released however long
  // the thread lives. The handle must outlive the thread, because it is cleared after the function
  // returns.
  ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  start.function(start.argument);
  start.handle->store(0);
  return nullptr;
}

}  // namespace

const std::string& ApplicationFolder() {
  FillFoldersOnce();
  return AppFolderStorage();
}

void SetApplicationFolder(const std::string& folder) {
  // The folders are filled first, so a later getter cannot replace this override with the
  // environment's choice. The log path is then reset, so the next entry goes to the new folder.
  FillFoldersOnce();
  AppFolderStorage() = WithoutTrailingSeparator(folder);
  LogFolderStorage() = AppFolderStorage();
  MediaFolderStorage() = AppFolderStorage();
  g_installed = false;
  LogFile::ResetPath();
}

const std::string& LogFolder() {
  FillFoldersOnce();
  return LogFolderStorage();
}

const std::string& MediaFolder() {
  FillFoldersOnce();
  return MediaFolderStorage();
}

bool RunsInstalled() {
  FillFoldersOnce();
  return g_installed;
}

// The last usable XDG_VIDEOS_DIR line wins. Surrounding quotes are stripped, a leading "$HOME" is
// replaced, and non-absolute values are skipped. Example: "XDG_VIDEOS_DIR=\"$HOME/Movies\"" with
// home "/home/u" gives "/home/u/Movies". A value equal to the home folder returns empty, so the
// caller falls back to its default.
std::string VideosFolderFromUserDirs(const std::string& text, const std::string& userHome) {
  std::size_t pos = 0;
  std::string found;
  while (pos < text.size()) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = TrimSpaces(text.substr(pos, eol - pos));
    pos = eol + 1;
    const std::string key = "XDG_VIDEOS_DIR=";
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    if (value.compare(0, 5, "$HOME") == 0) {
      if (userHome.empty()) continue;
      value = userHome + value.substr(5);
    }
    if (!IsAbsolute(value)) continue;
    found = WithoutTrailingSeparator(value);
  }
  if (found == WithoutTrailingSeparator(userHome)) return "";
  return found;
}

// QMR_HOME wins over everything; next, a build tree or a missing HOME uses the program folder. In
// both cases log and media equal home. Otherwise the installed layout applies: with HOME "/home/u"
// and no XDG variables or user-dirs file, home is "/home/u/.config/qmr", log
// "/home/u/.local/state/qmr" and media "/home/u/Videos/Quelmar".
FolderChoice ChooseFolders(const FolderInputs& in) {
  FolderChoice c;
  if (!in.qmrHome.empty()) {
    std::string folder = in.qmrHome;
    // Folders derived from it (AVI, PIC) are only created on absolute
    // paths, so a relative QMR_HOME is taken from the working folder.
    if (!IsAbsolute(folder) && !in.workingFolder.empty()) {
      folder = in.workingFolder + kPathSeparator + folder;
    }
    c.home = WithoutTrailingSeparator(folder);
  } else if (in.buildTree || in.userHome.empty()) {
    // Without a home folder there is nowhere else to go.
    c.home = in.programFolder;
  } else {
    c.installed = true;
    // Relative XDG values are ignored and the standard default under the home folder is used
    // instead.
    const std::string config = IsAbsolute(in.xdgConfigHome)
                                   ? WithoutTrailingSeparator(in.xdgConfigHome)
                                   : in.userHome + "/.config";
    const std::string state = IsAbsolute(in.xdgStateHome)
                                  ? WithoutTrailingSeparator(in.xdgStateHome)
                                  : in.userHome + "/.local/state";
    std::string videos =
        VideosFolderFromUserDirs(ReadSmallFile(config + "/user-dirs.dirs"), in.userHome);
    if (videos.empty()) videos = in.userHome + "/Videos";
    c.home = config + "/qmr";
    c.log = state + "/qmr";
    c.media = videos + "/Quelmar";
    return c;
  }
  c.log = c.home;
  c.media = c.home;
  return c;
}

bool EnsureWritableFolder(const std::string& folder, std::string& problem) {
  problem.clear();
  if (!IsAbsolute(folder)) {
    problem = "The folder \"" + folder + "\" is not an absolute path.";
    return false;
  }
  // Each missing parent is made in turn, as mkdir -p does.
  for (std::size_t i = 1; i <= folder.size(); ++i) {
    if (i < folder.size() && folder[i] != kPathSeparator) continue;
    const std::string part = folder.substr(0, i);
    struct stat st;
    if (stat(part.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        problem = "The folder \"" + folder + "\" cannot be created: \"" + part + "\" is a file.";
        return false;
      }
      continue;
    }
    // EEXIST is accepted because another process may create the folder between the stat and the
    // mkdir.
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      problem = "The folder \"" + folder + "\" cannot be created: " + std::strerror(errno) + ".";
      return false;
    }
  }
  // Tried for real: access() may say yes on a read-only mount.
  const std::string probe = folder + "/.qmr-write-test";
  // The probe is created, truncated and then unlinked, so a successful check leaves no file
  // behind.
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    problem =
        "No file can be written in the folder \"" + folder + "\": " + std::strerror(errno) + ".";
    return false;
  }
  close(fd);
  unlink(probe.c_str());
  return true;
}

const std::string& ProgramFolder() { return ProgramFolderStorage(); }

// Checks beside the executable first, then the installed share folder. When neither exists it
// returns the path beside the executable, so messages name that location.
std::string ProgramResourcePath(const std::string& name) {
  const std::string beside = ProgramFolder() + kPathSeparator + name;
  struct stat st;
  if (stat(beside.c_str(), &st) == 0) return beside;
  const std::string installed = ProgramFolder() + "/../share/qmr/" + name;
  if (stat(installed.c_str(), &st) == 0) return installed;
  return beside;
}

void InstallStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  // With SA_RESTART, system calls interrupted by the signal resume instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A peer that closes a socket mid-write must not end the program.
  signal(SIGPIPE, SIG_IGN);
}

// 077 makes new files owner-only; 027 also lets the group read and search, while others get
// nothing.
void ApplyFileModePolicy(bool allowGroup) { umask(allowGroup ? 027 : 077); }

bool NarrowToOwner(const std::string& path, const std::string& what) {
  struct stat st;
  // Returns false without changes when the path cannot be read or already grants no group or other
  // bits.
  if (stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0) return false;
  const auto was = static_cast<unsigned>(st.st_mode & 07777);
  // Only the owner bits survive, so special bits are dropped as well: 0644 becomes 0600, and 4755
  // becomes 0700.
  const unsigned now = was & 0700;
  char modes[48];
  if (chmod(path.c_str(), now) != 0) {
    std::snprintf(modes, sizeof modes, "%04o", was);
    LogFile::Write("The " + what + " " + path + " is open to other users (mode " + modes +
                   ") and could not be narrowed: " + std::strerror(errno));
    return false;
  }
  std::snprintf(modes, sizeof modes, "%04o to %04o", was, now);
  LogFile::Write("The " + what + " " + path +
                 " was open to other users; its mode was narrowed from " + modes);
  return true;
}

void ProcessStart() {
  StopFlag.store(0);
  ApplyFileModePolicy(false);
  FillFoldersOnce();
  InstallStopSignals();
}

// Creates a detached thread with a 1 MiB stack. A true result means the thread was created, not
// that the function has started running.
bool StartThread(ThreadFunction function, void* argument, ThreadHandle& handle) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, 1048576);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* start = new ThreadStart{function, argument, &handle};
  // Marked running before the thread exists, so that a thread which ends at
  // once cannot have its cleared handle overwritten afterwards.
  handle.store(1);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, ThreadTrampoline, start);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete start;
    handle.store(0);
    return false;
  }
  return true;
}

bool WaitForThreadEnd(const ThreadHandle& handle, int timeoutMs, const char* threadName) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Polls every 20 ms. With timeoutMs of zero or below, a thread still running fails at the first
  // check and is logged by name.
  while (handle.load() != 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      LogFile::Write(std::string("The ") + (threadName ? threadName : "worker") +
                     " thread did not end in time\n");
      return false;
    }
    SleepMs(20);
  }
  return true;
}

std::uint32_t TickCount() {
  using namespace std::chrono;
  // Milliseconds of the steady clock truncated to 32 bits, so the count wraps about every 49.7
  // days; differences must be taken in unsigned arithmetic.
  return static_cast<std::uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SleepMs(int ms) {
  // Zero or a negative value returns at once.
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

SystemTime GetLocalTime() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tmv;
  localtime_r(&ts.tv_sec, &tmv);
  SystemTime t;
  t.year = static_cast<std::uint16_t>(tmv.tm_year + 1900);
  t.month = static_cast<std::uint16_t>(tmv.tm_mon + 1);
  // Days of the week count from 0 for Sunday, following tm_wday.
  t.dayOfWeek = static_cast<std::uint16_t>(tmv.tm_wday);
  t.day = static_cast<std::uint16_t>(tmv.tm_mday);
  t.hour = static_cast<std::uint16_t>(tmv.tm_hour);
  t.minute = static_cast<std::uint16_t>(tmv.tm_min);
  t.second = static_cast<std::uint16_t>(tmv.tm_sec);
  t.milliseconds = static_cast<std::uint16_t>(ts.tv_nsec / 1000000);
  return t;
}

std::string FormatStampText(const SystemTime& t) {
  char buf[64];
  // No year, and milliseconds after a colon: 7 March 14:05:09.042 gives "03/07 14:05:09:042".
  std::snprintf(buf, sizeof(buf), "%02d/%02d %02d:%02d:%02d:%03d", t.month, t.day, t.hour, t.minute,
                t.second, t.milliseconds);
  return buf;
}

// Only the space character is trimmed; tabs and line ends stay.
std::string TrimSpaces(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  return text.substr(b, e - b);
}

// ASCII only: bytes outside A to Z are kept, so UTF-8 text passes through unchanged.
std::string LowerAscii(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace qmr
