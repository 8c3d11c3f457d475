/*
 * Appends time-stamped entries to the log file, whose path is built from LogFolder on first use
 * and cached under one process-wide mutex; ResetPath clears that cache. Before each entry Write
 * checks the file's size and, above kRotateSize, renames it to the ".bak" name, replacing the
 * previous backup. The file is opened and closed for every entry, so no handle stays open. An
 * atomic echo flag also copies each message to standard output, and Writef formats its text and
 * hands it to Write.
 */
#include "base/log_file.h"

#include <sys/stat.h>
#include <time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/process.h"

namespace qmr {

namespace {

// Function-local statics, so the lock and the path exist on first use whatever the order of static
// initialisation.
std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}

// Guarded by LogLock.
std::string& PathStorage() {
  static std::string path;
  return path;
}

// Returns a copy, so the caller can use the path after the lock is released.
std::string CurrentPath() {
  std::lock_guard<std::mutex> lock(LogLock());
  std::string& path = PathStorage();
  if (path.empty()) path = LogFolder() + kPathSeparator + "log.txt";
  return path;
}

std::atomic<bool> g_echo{false};

}  // namespace

void LogFile::SetEcho(bool on) { g_echo.store(on); }

std::string LogFile::Path() { return CurrentPath(); }

void LogFile::ResetPath() {
  std::lock_guard<std::mutex> lock(LogLock());
  PathStorage().clear();
}

void LogFile::Write(const std::string& message) {
  const std::string path = CurrentPath();
  struct stat st;
  // The size is checked without the lock first, so an entry to a small log never waits for the
  // lock here.
  if (stat(path.c_str(), &st) == 0 && st.st_size > kRotateSize) {
    std::lock_guard<std::mutex> lock(LogLock());
    // Tested again under the lock: when two writers both saw a full log, the
    // second must not move the fresh log over the backup the first just made.
    if (stat(path.c_str(), &st) == 0 && st.st_size > kRotateSize) {
      const std::string backup = path + ".bak";
      std::remove(backup.c_str());
      std::rename(path.c_str(), backup.c_str());
    }
  }
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  char stamp[32];
  // The stamp ends in a newline, so the message starts on its own line. Its 18 characters plus the
  // terminator fit in 32 bytes.
  strftime(stamp, sizeof(stamp), "%Y%m%d %H:%M:%S\n", &tmv);
  std::string entry;
  entry.reserve(message.size() + 32);
  entry += '\n';
  entry += stamp;
  entry += message;
  entry += '\n';

  // Held for both the echo and the append, so entries written from different threads never
  // interleave in either place.
  std::lock_guard<std::mutex> lock(LogLock());
  if (g_echo.load()) {
    std::string line = message;
    for (char& c : line) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  }
  // Append mode in binary; "e" is the glibc flag that marks the descriptor close-on-exec, so child
  // processes do not inherit it.
  FILE* f = std::fopen(path.c_str(), "abe");
  if (!f) return;  // The entry is lost; the caller is not told.
  std::fwrite(entry.data(), 1, entry.size(), f);
  std::fclose(f);
}

void LogFile::Writef(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The first call with a null buffer only measures; it consumes a copy because a va_list can be
  // read only once. A result of zero or below leaves an empty entry.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    std::vector<char> buf(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    text.assign(buf.data(), static_cast<std::size_t>(n));
  }
  va_end(args);
  Write(text);
}

}  // namespace qmr
