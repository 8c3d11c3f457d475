// Keeps the recording and picture folders within their limits: the total
// size of the files the program wrote there (MAXGB, 0 = no limit) and the
// free space on the disk of each folder (MINFREEMB). The oldest finished
// files go first, by modification time. Only files whose names the program
// itself gives are candidates (recordings, motion pictures, picture
// archives), and never a file this process has open: a running recording or
// an archive being written stays. Each deletion is logged in one line.
//
// The delivery spool (mails and archives waiting to be sent) counts too: its
// data files join the candidates by age, and deleting one drops that
// delivery (its job file goes with it), with its own log line.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qmr {

class SettingsStore;
class EventIndex;

struct StorageLimits {
  std::uint64_t maxBytes = 0;      // 0 = no limit
  std::uint64_t minFreeBytes = 0;  // 0 = no limit
};

// How long finished events of each kind are kept, in days; 0 = no age limit.
// Applied only through the event index.
struct RetentionRules {
  int continuousDays = 0;
  int motionDays = 0;
};

// True for a name the program gives to the files it writes in the AVI and
// PIC folders: "<camera> YYYY-MM-DD-HH-MM-SS[ (n)].avi" (by hand and
// scheduled), "Motion-<camera> YYYY-MM-DD-HH-MM-SS-mmm.avi" and ".jpg" (motion)
// "Motion-YYYY-MM-DD-HH-MM-SS-mmm.zip" (picture archives) and
// "Continuous-<camera> YYYY-MM-DD-HH-MM-SS-mmm.avi" (round-the-clock segments).
bool IsOwnStorageFile(const std::string& fileName);
// True for the data file of a spooled delivery: "NNNNNNNNNN.data".
bool IsSpoolDataFile(const std::string& fileName);

// Paths of the regular files this process has open (from /proc/self/fd).
std::vector<std::string> OpenFilesOfThisProcess();

class StorageKeeper {
 public:
  // Sweeps at most this often.
  static constexpr int kIntervalMs = 5000;

  StorageKeeper() = default;
  ~StorageKeeper();
  StorageKeeper(const StorageKeeper&) = delete;
  StorageKeeper& operator=(const StorageKeeper&) = delete;

  // One sweep over the folders: deletes the oldest own files until the
  // limits hold or no candidate is left. Returns the deleted paths in
  // deletion order. spoolFolder (may be empty) is the delivery spool.
  static std::vector<std::string> Sweep(const std::vector<std::string>& folders,
                                        const StorageLimits& limits,
                                        const std::string& spoolFolder = std::string());
  // The limits of the settings (MAXGB, MINFREEMB).
  static StorageLimits LimitsOf(double maxGb, int minFreeMb);

  // One sweep through the event index: first the finished events older than
  // their kind's age limit, then, while a size or free-space limit is
  // exceeded, the oldest events, round-the-clock segments before all others.
  // Only events the index holds whose files all lie in the folders are
  // candidates; an event marked "keep", a running recording and a file this
  // process has open are never deleted. Each deleted file is logged with the
  // reason and taken out of the index. When the index is not open nothing is
  // deleted (the keep marks cannot be known). Returns the deleted paths.
  static std::vector<std::string> SweepIndexed(EventIndex& index,
                                               const std::vector<std::string>& folders,
                                               const StorageLimits& limits,
                                               const RetentionRules& retention, std::int64_t nowMs,
                                               const std::string& spoolFolder = std::string());

  // Free bytes for an unprivileged user on the disk of path; -1 when unknown.
  static std::int64_t FreeBytes(const std::string& path);

  // The delivery spool to count (before Start; default "spool" in the
  // program's home folder).
  void SetSpoolFolder(const std::string& folder) { spoolFolder_ = folder; }
  // Starts the worker: a sweep of the settings' AVI and PIC folders and the
  // spool every kIntervalMs, through the event index when one is given (it
  // must outlive the keeper), else by file names and ages alone. False when
  // it runs already.
  bool Start(SettingsStore& settings, EventIndex* index = nullptr);
  // Stops and joins the worker (a sweep in hand finishes first).
  void Stop();
  bool IsRunning() const { return worker_.joinable(); }

 private:
  void Run(SettingsStore* settings, EventIndex* index);

  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::string spoolFolder_;
};

}  // namespace qmr
