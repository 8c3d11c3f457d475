#include "storage/write_failure.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "base/log_file.h"
#include "base/process.h"

namespace qmr {

namespace {

std::mutex& NotifierMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<void(const std::string&)>& Notifier() {
  static std::function<void(const std::string&)> notifier;
  return notifier;
}

std::atomic<bool> boxShown{false};

// The run of failures without a box: how many, and when the first and the
// last came.
struct FailureRun {
  std::mutex mutex;
  std::uint64_t count = 0;
  std::uint32_t firstMs = 0;
  std::uint32_t lastMs = 0;
};

FailureRun& Run() {
  static FailureRun run;
  return run;
}

void EndRunLocked(FailureRun& run) {
  if (run.count == 0) return;
  if (run.count > 1) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "The failed writes ended: %llu in a row over %.0f s (only the first was logged)",
                  static_cast<unsigned long long>(run.count),
                  static_cast<double>(run.lastMs - run.firstMs) / 1000.0);
    LogFile::Write(text);
  }
  run.count = 0;
}

}  // namespace

void ReportWriteFailure(const std::string& logLine, const std::string& boxText) {
  if (boxText.empty()) {
    FailureRun& run = Run();
    std::lock_guard<std::mutex> lock(run.mutex);
    const std::uint32_t now = TickCount();
    if (run.count > 0 &&
        static_cast<std::uint32_t>(now - run.lastMs) >= kWriteFailureRunGapMs) {
      EndRunLocked(run);
    }
    if (run.count == 0) {
      LogFile::Write(logLine);
      run.firstMs = now;
    }
    ++run.count;
    run.lastMs = now;
    return;
  }
  LogFile::Write(logLine);
  if (boxShown.exchange(true)) return;
  std::lock_guard<std::mutex> lock(NotifierMutex());
  if (Notifier()) Notifier()(boxText);
}

void SetWriteFailureNotifier(std::function<void(const std::string&)> notifier) {
  std::lock_guard<std::mutex> lock(NotifierMutex());
  Notifier() = std::move(notifier);
}

void ReportWriteSuccess() {
  FailureRun& run = Run();
  std::lock_guard<std::mutex> lock(run.mutex);
  EndRunLocked(run);
}

void EndWriteFailureRun() { ReportWriteSuccess(); }

void ResetWriteFailureNotice() {
  boxShown.store(false);
  EndWriteFailureRun();
}

std::string ErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may not be in buffer.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return text != nullptr ? text : "error " + std::to_string(error);
}

}  // namespace qmr
