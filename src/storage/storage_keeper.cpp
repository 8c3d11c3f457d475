/*
 * Keeps the recording, picture and spool folders within a total size limit and a free-space floor,
 * and can age indexed events out by kind. Sweep works from the folders alone: it deletes own files
 * by modification time, oldest first. SweepIndexed works from the EventIndex plus the spool's data
 * files: it first applies the retention days, then deletes whole events until the limits hold,
 * round-the-clock segments first. Both never delete a file this process holds open, and both reset
 * the write-failure notice once every folder has room again. Start runs Run on a worker thread
 * that re-reads the settings and sweeps every kIntervalMs until Stop.
 */
#include "storage/storage_keeper.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>

#include "base/log_file.h"
#include "base/process.h"
#include "config/settings.h"
#include "storage/event_index.h"
#include "storage/write_failure.h"

namespace qmr {

namespace {

// Free space wanted on a disk before a new write failure shows a box again,
// when MINFREEMB is lower.
constexpr std::int64_t kRecoveredFreeBytes = 64ll << 20;

// One deletable file found by the folder scan: mtimeNs orders the deletions, and device picks the
// free-space floor that applies to it.
struct Candidate {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  dev_t device = 0;
  bool spooled = false;  // a delivery's data in the spool
};

// A folder to walk, with the device it lives on; spool folders are matched against IsSpoolDataFile
// instead of own names.
struct Folder {
  std::string path;
  dev_t device = 0;
  bool spool = false;
};

std::string Joined(const std::string& folder, const std::string& name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Below 1 MiB the size is shown in whole KB, otherwise in MB to one decimal place; for example
// 3000000 bytes shows as "2.9 MB".
std::string SizeText(std::uint64_t bytes) {
  char size[32];
  if (bytes < (1u << 20)) {
    std::snprintf(size, sizeof size, "%.0f KB", static_cast<double>(bytes) / 1024);
  } else {
    std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
  }
  return size;
}

// The same folder named twice (AVI and PIC alike) counts once.
std::vector<Folder> DistinctFolders(const std::vector<std::string>& folderPaths) {
  std::vector<Folder> folders;
  // Keying on device and inode makes two spellings of one folder, or a symlink to it, count once;
  // missing paths and paths that are not directories are dropped.
  std::set<std::pair<dev_t, ino_t>> seen;
  for (const std::string& path : folderPaths) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (!seen.insert({st.st_dev, st.st_ino}).second) continue;
    folders.push_back({path, st.st_dev});
  }
  return folders;
}

// Free space belongs to the filesystem, so the first folder on the device stands for all of them;
// a zero floor turns the check off, and an unreadable free space (-1) never counts as low.
bool LowOn(const std::vector<Folder>& folders, const StorageLimits& limits, dev_t device) {
  if (limits.minFreeBytes == 0) return false;
  for (const Folder& f : folders) {
    if (f.device != device) continue;
    const std::int64_t free = StorageKeeper::FreeBytes(f.path);
    return free >= 0 && static_cast<std::uint64_t>(free) < limits.minFreeBytes;
  }
  return false;
}

// Space is back: a later write failure is worth a message box again.
void ResetNoticeWhenRecovered(const std::vector<Folder>& folders, const StorageLimits& limits) {
  // With no folders this stays false, so the notice is not reset; the bar is the larger of MINFREE
  // and 64 MiB, so MINFREEMB 10 needs 64 MiB free on every folder, and any folder whose free space
  // cannot be read also blocks the reset.
  bool recovered = !folders.empty();
  for (const Folder& f : folders) {
    const std::int64_t free = StorageKeeper::FreeBytes(f.path);
    const auto floor =
        std::max<std::int64_t>(static_cast<std::int64_t>(limits.minFreeBytes), kRecoveredFreeBytes);
    recovered = recovered && free >= floor;
  }
  if (recovered) ResetWriteFailureNotice();
}

// Purely lexical, with no symlinks resolved, so "/a/avi/" and "/a/./avi" both become "/a/avi"; the
// root keeps its single slash.
std::string Normal(const std::string& path) {
  std::string p = std::filesystem::path(path).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// A path with no slash gives "."; a file at the top level gives "/".
std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether the "index not open" notice was logged since the index was last
// usable, so that a sweep every few seconds does not repeat it.
std::atomic<bool> indexNoticeLogged{false};

}  // namespace

// Accepts the same shapes as ParseOwnName but does not check that the date is real.
bool IsOwnStorageFile(const std::string& name) {
  static const std::regex kPatterns(
      // by hand or scheduled: "<camera> <time>.avi", "<camera> <time> (n).avi"
      R"(.+ \d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}( \(\d+\))?\.avi)"
      // motion recording and picture: "Motion-<camera> <time>-mmm.avi/.jpg"
      R"(|Motion-.+ \d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}-\d{3}\.(avi|jpg))"
      // picture archive: "Motion-<time>-mmm.zip"
      R"(|Motion-\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}-\d{3}\.zip)"
      // round-the-clock segment: "Continuous-<camera> <time>-mmm.avi/.mkv/.mp4"
      R"(|Continuous-.+ \d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}-\d{3}\.(avi|mkv|mp4))");
  return std::regex_match(name, kPatterns);
}

bool IsSpoolDataFile(const std::string& name) {
  static const std::regex kPattern(R"(\d{10}\.data)");
  return std::regex_match(name, kPattern);
}

// Each entry in /proc/self/fd links to the file behind one descriptor; targets that are not
// absolute paths (sockets, pipes) are skipped. readlink does not add a terminator, so n gives the
// length; if the directory cannot be read, nothing counts as open.
std::vector<std::string> OpenFilesOfThisProcess() {
  std::vector<std::string> files;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return files;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[4096];
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0 || target[0] != '/') continue;
    files.emplace_back(target, static_cast<std::size_t>(n));
  }
  closedir(dir);
  return files;
}

// f_bavail times f_frsize is the space an unprivileged writer can still use; -1 when statvfs
// fails.
std::int64_t StorageKeeper::FreeBytes(const std::string& path) {
  struct statvfs fs;
  if (statvfs(path.c_str(), &fs) != 0) return -1;
  return static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
}

StorageLimits StorageKeeper::LimitsOf(double maxGb, int minFreeMb) {
  StorageLimits limits;
  if (maxGb > 0) limits.maxBytes = static_cast<std::uint64_t>(maxGb * 1024.0 * 1024.0 * 1024.0);
  if (minFreeMb > 0) limits.minFreeBytes = static_cast<std::uint64_t>(minFreeMb) << 20;
  return limits;
}

std::vector<std::string> StorageKeeper::Sweep(const std::vector<std::string>& folderPaths,
                                              const StorageLimits& limits,
                                              const std::string& spoolFolder) {
  std::vector<std::string> deleted;
  // The same folder named twice (AVI and PIC alike) is walked once.
  std::vector<Folder> folders;
  std::set<std::pair<dev_t, ino_t>> seen;
  auto addFolder = [&](const std::string& path, bool spool) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (!seen.insert({st.st_dev, st.st_ino}).second) return;
    folders.push_back({path, st.st_dev, spool});
  };
  for (const std::string& path : folderPaths) addFolder(path, false);
  // The spool is added after the AVI and PIC folders and goes through the same duplicate check.
  addFolder(spoolFolder, true);

  // Whether a disk is below its free-space floor.
  auto lowOn = [&](dev_t device) {
    if (limits.minFreeBytes == 0) return false;
    for (const Folder& f : folders) {
      if (f.device != device) continue;
      const std::int64_t free = FreeBytes(f.path);
      return free >= 0 && static_cast<std::uint64_t>(free) < limits.minFreeBytes;
    }
    return false;
  };
  bool anyLow = false;
  for (const Folder& f : folders) anyLow = anyLow || lowOn(f.device);

  std::vector<Candidate> candidates;
  std::uint64_t total = 0;
  // With no size limit and no disk below its floor, no folder is read, so candidates stays empty
  // and nothing is deleted.
  if (limits.maxBytes != 0 || anyLow) {
    const std::vector<std::string> open = OpenFilesOfThisProcess();
    for (const Folder& f : folders) {
      DIR* dir = opendir(f.path.c_str());
      if (dir == nullptr) continue;
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (f.spool ? !IsSpoolDataFile(name) : !IsOwnStorageFile(name)) continue;
        Candidate c;
        c.path = Joined(f.path, name);
        c.spooled = f.spool;
        struct stat st;
        // lstat skips symlinks and subfolders, so only regular files count towards the total or
        // get deleted.
        if (lstat(c.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        c.size = static_cast<std::uint64_t>(st.st_size);
        c.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        c.device = st.st_dev;
        total += c.size;
        // A file open here is being written (or packed): it counts towards
        // the total but is never deleted.
        char resolved[4096];
        // Targets under /proc are resolved absolute paths, so the candidate is resolved the same
        // way before comparing.
        const std::string real = realpath(c.path.c_str(), resolved) ? resolved : c.path;
        if (std::find(open.begin(), open.end(), real) != open.end()) continue;
        candidates.push_back(std::move(c));
      }
      closedir(dir);
    }
  }
  // Oldest modification time first; the path breaks ties so the order is the same from sweep to
  // sweep.
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    return a.mtimeNs != b.mtimeNs ? a.mtimeNs < b.mtimeNs : a.path < b.path;
  });

  // A file is deleted only while the total is over the limit or its own disk is low. A file on a
  // healthy disk is skipped while another limit is still unmet, and the loop ends once none is.
  for (const Candidate& c : candidates) {
    const bool overTotal = limits.maxBytes != 0 && total > limits.maxBytes;
    const bool low = lowOn(c.device);
    if (!overTotal && !low) {
      // This disk is fine; another may still need room.
      bool more = limits.maxBytes != 0 && total > limits.maxBytes;
      for (const Folder& f : folders) more = more || lowOn(f.device);
      if (!more) break;
      continue;
    }
    // A file that cannot be unlinked keeps its size in the total, and the next candidate is tried.
    if (unlink(c.path.c_str()) != 0) continue;
    if (c.spooled) {
      // The job file goes with its data, whether still tried or given up.
      const std::string base = c.path.substr(0, c.path.size() - 5);
      for (const char* suffix : {".job", ".failed"}) unlink((base + suffix).c_str());
    }
    total -= c.size;
    deleted.push_back(c.path);
    char size[32];
    if (c.size < (1u << 20)) {
      std::snprintf(size, sizeof size, "%.0f KB", static_cast<double>(c.size) / 1024);
    } else {
      std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(c.size) / (1 << 20));
    }
    LogFile::Write("Storage keeper deleted " +
                   (c.spooled ? "the undelivered " + c.path + "; that delivery is dropped"
                              : c.path) +
                   " (" + size + ", " +
                   (overTotal ? "over the size limit" : "too little free space") + ")");
  }

  // Space is back: a later write failure is worth a message box again.
  bool recovered = !folders.empty();
  for (const Folder& f : folders) {
    const std::int64_t free = FreeBytes(f.path);
    const auto floor =
        std::max<std::int64_t>(static_cast<std::int64_t>(limits.minFreeBytes), kRecoveredFreeBytes);
    recovered = recovered && free >= floor;
  }
  if (recovered) ResetWriteFailureNotice();
  return deleted;
}

// Needs an open index and deletes whole events, so the index and the disk stay in step; retention
// runs before the size and free-space pass, so events already aged out no longer compete there.
std::vector<std::string> StorageKeeper::SweepIndexed(EventIndex& index,
                                                     const std::vector<std::string>& folderPaths,
                                                     const StorageLimits& limits,
                                                     const RetentionRules& retention,
                                                     std::int64_t nowMs,
                                                     const std::string& spoolFolder) {
  std::vector<std::string> deleted;
  std::vector<Folder> folders = DistinctFolders(folderPaths);
  if (!index.IsOpen()) {
    // exchange returns the previous value, so the notice is logged once until the index is seen
    // open again.
    if (!indexNoticeLogged.exchange(true)) {
      LogFile::Write("Storage keeper: the event index is not open, so nothing is deleted");
    }
    return deleted;
  }
  indexNoticeLogged.store(false);

  bool anyLow = false;
  for (const Folder& f : folders) anyLow = anyLow || LowOn(folders, limits, f.device);
  const bool aging = retention.continuousDays > 0 || retention.motionDays > 0;
  // With no age rule and no limit in force there is nothing to delete, but the write-failure
  // notice can still be reset.
  if (!aging && limits.maxBytes == 0 && !anyLow) {
    ResetNoticeWhenRecovered(folders, limits);
    return deleted;
  }

  std::set<std::string> folderNames;
  for (const Folder& f : folders) folderNames.insert(Normal(f.path));
  const std::vector<std::string> open = OpenFilesOfThisProcess();
  auto isOpen = [&](const std::string& path) {
    char resolved[4096];
    const std::string real = realpath(path.c_str(), resolved) ? resolved : path;
    return std::find(open.begin(), open.end(), real) != open.end();
  };

  struct Event {
    EventRow row;
    std::uint64_t size = 0;
    bool inFolders = true;  // every file lies in one of the folders
    dev_t device = 0;
    bool spooled = false;  // a delivery's data in the spool, not an indexed event
  };
  std::vector<Event> events;
  std::uint64_t total = 0;
  // Only files lying directly in a swept folder add to total, but e.size counts every file of the
  // event.
  for (EventRow& row : index.AllEvents()) {
    Event e;
    for (const EventFile& f : row.files) {
      const bool inFolder = folderNames.count(ParentOf(Normal(f.path))) != 0;
      e.inFolders = e.inFolders && inFolder;
      std::uint64_t size = static_cast<std::uint64_t>(std::max<std::int64_t>(f.size, 0));
      struct stat st;
      // A running recording (endMs < 0) has no final size in the index yet, so its current size on
      // disk is used.
      if (row.endMs < 0 && stat(f.path.c_str(), &st) == 0)
        size = static_cast<std::uint64_t>(st.st_size);
      if (inFolder) total += size;
      e.size += size;
    }
    e.row = std::move(row);
    events.push_back(std::move(e));
  }
  // Deliveries waiting in the spool count and compete by age with the
  // recordings (they are never round-the-clock segments, never kept).
  struct stat spoolStat;
  // Each spooled data file becomes a pseudo-event with id -1, kind Motion and start and end at its
  // modification time, so it competes by age with motion events.
  if (!spoolFolder.empty() && stat(spoolFolder.c_str(), &spoolStat) == 0 &&
      S_ISDIR(spoolStat.st_mode)) {
    if (DIR* dir = opendir(spoolFolder.c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (!IsSpoolDataFile(name)) continue;
        const std::string path = Joined(spoolFolder, name);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        Event e;
        e.spooled = true;
        e.row.id = -1;
        e.row.kind = EventKind::Motion;
        e.row.startMs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 +
                        st.st_mtim.tv_nsec / 1000000;
        e.row.endMs = e.row.startMs;
        e.row.files.push_back(EventFile{});
        e.row.files.back().path = path;
        e.row.files.back().size = static_cast<std::int64_t>(st.st_size);
        e.size = static_cast<std::uint64_t>(st.st_size);
        total += e.size;
        events.push_back(std::move(e));
      }
      closedir(dir);
    }
    // The spool is appended only after the index events are gathered, so LowOn also watches the
    // spool's disk in the passes below.
    folders.push_back({spoolFolder, spoolStat.st_dev, true});
  }

  // Deletes the files of an event and takes it out of the index; false when
  // a file stays (open here, or not deletable).
  auto remove = [&](Event& e, const std::string& reason) {
    // An event with any file open here is left whole: the check runs before the first unlink, so
    // no event is half deleted on that account.
    for (const EventFile& f : e.row.files) {
      if (isOpen(f.path)) return false;
    }
    bool all = true;
    for (const EventFile& f : e.row.files) {
      // A file already gone (ENOENT) counts as deleted.
      if (unlink(f.path.c_str()) != 0 && errno != ENOENT) {
        all = false;
        continue;
      }
      deleted.push_back(f.path);
      const std::uint64_t size = static_cast<std::uint64_t>(std::max<std::int64_t>(f.size, 0));
      // Clamped so that the unsigned total cannot wrap below zero.
      total -= std::min(total, size);
      if (e.spooled) {
        // The job file goes with its data, whether still tried or given up.
        const std::string base = f.path.substr(0, f.path.size() - 5);
        for (const char* suffix : {".job", ".failed"}) unlink((base + suffix).c_str());
        LogFile::Write("Storage keeper deleted the undelivered " + f.path +
                       "; that delivery is dropped (" + SizeText(size) + ", " + reason + ")");
        continue;
      }
      LogFile::Write("Storage keeper deleted " + f.path + " (" + SizeText(size) + ", " + reason +
                     ")");
      index.ForgetFile(f.path);
    }
    // e.row.files is this sweep's copy and is not emptied above, so only an event that had no
    // files at all is removed here; events with files leave the index through ForgetFile.
    if (e.row.files.empty() && !e.spooled) index.Remove(e.row.id, false);
    // Setting keep on the local copy makes the size pass skip an event the age pass already
    // handled, and the index's keep mark is not touched.
    e.row.keep = true;  // done with: not a candidate again in this sweep
    return all;
  };

  // Age limits by kind.
  for (Event& e : events) {
    // Kept events, running recordings, events with any file outside the folders and spooled data
    // never age out here.
    if (e.row.keep || e.row.endMs < 0 || !e.inFolders || e.spooled) continue;
    int days = 0;
    if (e.row.kind == EventKind::Continuous) days = retention.continuousDays;
    if (e.row.kind == EventKind::Motion) days = retention.motionDays;
    // Only Continuous and Motion have age limits. For example, motionDays 7 deletes a motion event
    // whose end is more than 604800000 ms before nowMs.
    if (days <= 0 || e.row.endMs >= nowMs - static_cast<std::int64_t>(days) * 86400000) continue;
    remove(e, "older than " + std::to_string(days) + " days");
  }

  // Size and free-space limits: round-the-clock segments first, then the
  // rest, each oldest first.
  std::vector<Event*> candidates;
  for (Event& e : events) {
    // Spooled pseudo-events are let through even though they are not index events with files in
    // the folders.
    if (e.row.keep || e.row.endMs < 0 || (!e.inFolders && !e.spooled) || e.row.files.empty())
      continue;
    struct stat st;
    // The first file's device decides which free-space floor the event answers to; if stat fails
    // the device stays 0.
    if (stat(e.row.files.front().path.c_str(), &st) == 0) e.device = st.st_dev;
    candidates.push_back(&e);
  }
  // Segments come first, then start time, then id, so ties keep a fixed order.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Event* a, const Event* b) {
    const bool ac = a->row.kind == EventKind::Continuous, bc = b->row.kind == EventKind::Continuous;
    if (ac != bc) return ac;
    return a->row.startMs != b->row.startMs ? a->row.startMs < b->row.startMs
                                            : a->row.id < b->row.id;
  });
  for (Event* e : candidates) {
    const bool overTotal = limits.maxBytes != 0 && total > limits.maxBytes;
    const bool low = LowOn(folders, limits, e->device);
    if (!overTotal && !low) {
      bool more = limits.maxBytes != 0 && total > limits.maxBytes;
      for (const Folder& f : folders) more = more || LowOn(folders, limits, f.device);
      if (!more) break;
      continue;
    }
    // A failed remove does not stop the loop; the next candidate is tried.
    remove(*e, overTotal ? "over the size limit" : "too little free space");
  }

  ResetNoticeWhenRecovered(folders, limits);
  return deleted;
}

StorageKeeper::~StorageKeeper() { Stop(); }

bool StorageKeeper::Start(SettingsStore& settings, EventIndex* index) {
  // A second Start while the worker runs is refused.
  if (worker_.joinable()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
  }
  worker_ = std::thread(&StorageKeeper::Run, this, &settings, index);
  return true;
}

// stop_ is set under the mutex so that the wait predicate in Run cannot miss it before notify_all
// wakes the worker.
void StorageKeeper::Stop() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

// The first sweep runs at once. The lock is released during a sweep, so Stop only waits for that
// sweep to finish; the settings are read again each round, so changes take effect at the next
// sweep.
void StorageKeeper::Run(SettingsStore* store, EventIndex* index) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    lock.unlock();
    const Settings s = store->Get();
    const std::string spool = spoolFolder_.empty() ? ApplicationFolder() + "/spool" : spoolFolder_;
    // Without an index the keeper falls back to the folder scan, which has no retention days.
    if (index != nullptr) {
      SweepIndexed(*index, {s.aviDir, s.picDir}, LimitsOf(s.maxGb, s.minFreeMb),
                   RetentionRules{s.continuousDays, s.motionDays}, NowMs(), spool);
    } else {
      Sweep({s.aviDir, s.picDir}, LimitsOf(s.maxGb, s.minFreeMb), spool);
    }
    lock.lock();
    // The predicate form returns early on Stop and ignores spurious wakeups.
    wake_.wait_for(lock, std::chrono::milliseconds(kIntervalMs), [this] { return stop_; });
  }
}

}  // namespace qmr
