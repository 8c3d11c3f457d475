/*
 * Keeps undelivered mails and uploads on disk as numbered pairs of files in one folder: a short
 * "key=value" job file and a data file with the same number. Adding a job picks the next number
 * above every name in the folder and puts the data in place before it writes the job file, so a
 * listed job normally has its data. Pending reads the job files back in number order. Update
 * rewrites a job's counters, Remove deletes both files, and GiveUp renames the job file so the
 * listing no longer sees it. Every public method holds the one mutex for its whole run.
 */
#include "delivery/transfer_spool.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/log_file.h"
#include "config/settings.h"
#include "delivery/mail_message.h"

namespace qmr {

namespace {

constexpr const char* kJobSuffix = ".job";

// The name must be longer than the suffix, so an entry called just ".job" does not count.
bool HasSuffix(const std::string& name, const std::string& suffix) {
  return name.size() > suffix.size() &&
         name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Writes text to path through a temporary file and a rename, so a job file
// is always whole.
bool WriteWholeFile(const std::string& path, const std::string& text) {
  // The temporary file is in the same folder, so the rename replaces the target in one step and a
  // reader sees the old file or the new one, never part of one.
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A write error, or a write of nothing, stops the loop; the size check below then fails the
    // whole write.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // The bytes are flushed before the rename so the final name never points at unwritten data; on
  // any failure the temporary file is removed and the target is left as it was.
  const bool ok = ::fsync(fd) == 0 && ::close(fd) == 0 && done == text.size();
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

TransferSpool::TransferSpool(std::string folder) : folder_(std::move(folder)) {}

void TransferSpool::SetFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lock(mutex_);
  folder_ = folder;
}

std::string TransferSpool::Folder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return folder_;
}

std::string TransferSpool::NextBaseLocked() const {
  long highest = 0;
  if (DIR* dir = ::opendir(folder_.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      // Every entry counts, including ".data", ".failed" and ".tmp" files, so a number is not
      // reused while any file still carries it. "." and ".." parse as 0. Example: with
      // "0000000007.failed" the highest is 7 and the new base ends in "0000000008".
      const long n = std::strtol(entry->d_name, nullptr, 10);
      highest = std::max(highest, n);
    }
    ::closedir(dir);
  }
  char name[32];
  // Ten zero-padded digits make name order the same as number order, which the sort in Pending
  // relies on.
  std::snprintf(name, sizeof name, "%010ld", highest + 1);
  return folder_ + "/" + name;
}

bool TransferSpool::WriteJobLocked(const SpoolJob& job) const {
  std::ostringstream text;
  text << "kind=" << (job.kind == SpoolJob::Kind::kMail ? "mail" : "upload") << "\n"
       << "remote=" << job.remoteName << "\n"
       << "sender=" << job.sender << "\n"
       << "recipients=" << job.recipients << "\n"
       << "attempts=" << job.attempts << "\n"
       << "first=" << static_cast<long long>(job.first) << "\n"
       << "next=" << static_cast<long long>(job.next) << "\n";
  return WriteWholeFile(job.jobPath, text.str());
}

bool TransferSpool::AddUpload(const std::string& localPath, const std::string& remoteName,
                              int attempts, std::time_t first, std::time_t next) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (folder_.empty() || !CreateFolderPath(folder_)) return false;
  const std::string base = NextBaseLocked();
  SpoolJob job;
  job.kind = SpoolJob::Kind::kUpload;
  job.jobPath = base + kJobSuffix;
  job.dataPath = base + ".data";
  job.remoteName = remoteName;
  job.attempts = attempts;
  job.first = first;
  job.next = next;
  std::error_code ec;
  // On the same file system the rename moves the file without copying it.
  if (std::rename(localPath.c_str(), job.dataPath.c_str()) != 0) {
    // Another disk: copy, and the original goes only once the copy is whole.
    std::filesystem::copy_file(localPath, job.dataPath,
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
      std::remove(job.dataPath.c_str());
      return false;
    }
    // The original is deleted only after the copy succeeded, so a failed copy never loses the
    // file.
    std::remove(localPath.c_str());
  }
  // The job file is written after the data, so a job file in the folder normally has its data
  // beside it.
  if (!WriteJobLocked(job)) {
    // The archive goes back where it was rather than stay unlisted.
    if (std::rename(job.dataPath.c_str(), localPath.c_str()) != 0) {
      LogFile::Write("The spool could not list " + job.dataPath);
    }
    return false;
  }
  return true;
}

bool TransferSpool::AddMail(const MailMessage& mail, int attempts, std::time_t first,
                            std::time_t next) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (folder_.empty() || !CreateFolderPath(folder_)) return false;
  const std::string base = NextBaseLocked();
  SpoolJob job;
  job.kind = SpoolJob::Kind::kMail;
  job.jobPath = base + kJobSuffix;
  job.dataPath = base + ".data";
  job.sender = mail.sender;
  // Only the addresses go into the job file, joined with commas, for example "a@x,b@y"; the full
  // text goes to the data file.
  for (const auto& [address, recipient] : mail.Recipients()) {
    if (!job.recipients.empty()) job.recipients += ",";
    job.recipients += address;
  }
  job.attempts = attempts;
  job.first = first;
  job.next = next;
  const ByteBuffer& text = mail.Composed();
  if (!WriteWholeFile(job.dataPath,
                      std::string(reinterpret_cast<const char*>(text.Data()),
                                  static_cast<std::size_t>(std::max(text.Length(), 0))))) {
    return false;
  }
  if (!WriteJobLocked(job)) {
    std::remove(job.dataPath.c_str());
    return false;
  }
  return true;
}

std::vector<SpoolJob> TransferSpool::Pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder_.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (HasSuffix(entry->d_name, kJobSuffix)) names.push_back(entry->d_name);
    }
    ::closedir(dir);
  }
  // Zero-padded names sort oldest first.
  std::sort(names.begin(), names.end());
  std::vector<SpoolJob> jobs;
  for (const std::string& name : names) {
    SpoolJob job;
    job.jobPath = folder_ + "/" + name;
    // Drops the 4-character ".job" and adds ".data".
    job.dataPath = job.jobPath.substr(0, job.jobPath.size() - 4) + ".data";
    std::ifstream in(job.jobPath);
    std::string line;
    while (std::getline(in, line)) {
      const std::size_t eq = line.find('=');
      // Lines without '=' are skipped and unknown keys ignored. The value is everything after the
      // first '=', so it may itself contain '='. A key that is missing keeps SpoolJob's default.
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
      if (key == "kind")
        job.kind = value == "mail" ? SpoolJob::Kind::kMail : SpoolJob::Kind::kUpload;
      if (key == "remote") job.remoteName = value;
      if (key == "sender") job.sender = value;
      if (key == "recipients") job.recipients = value;
      if (key == "attempts") job.attempts = std::atoi(value.c_str());
      if (key == "first") job.first = static_cast<std::time_t>(std::atoll(value.c_str()));
      if (key == "next") job.next = static_cast<std::time_t>(std::atoll(value.c_str()));
    }
    // A job whose data cannot be read is left out of the list, but its job file stays on disk.
    if (::access(job.dataPath.c_str(), R_OK) != 0) continue;
    jobs.push_back(std::move(job));
  }
  return jobs;
}

int TransferSpool::PendingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  // Counts job files whose data file exists, without reading them. ".failed" files never match the
  // suffix, so given-up jobs are not counted.
  if (DIR* dir = ::opendir(folder_.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (!HasSuffix(entry->d_name, kJobSuffix)) continue;
      std::string data = folder_ + "/" + entry->d_name;
      data.replace(data.size() - 4, 4, ".data");
      if (::access(data.c_str(), F_OK) == 0) ++count;
    }
    ::closedir(dir);
  }
  return count;
}

bool TransferSpool::Update(const SpoolJob& job) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The storage keeper may have dropped the data meanwhile: no job without.
  if (::access(job.dataPath.c_str(), F_OK) != 0) {
    // The job file without data is deleted so it is not listed again.
    std::remove(job.jobPath.c_str());
    return false;
  }
  return WriteJobLocked(job);
}

void TransferSpool::Remove(const SpoolJob& job) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Data goes first. If the second removal does not happen, the job file left behind is skipped by
  // Pending and deleted by Update.
  std::remove(job.dataPath.c_str());
  std::remove(job.jobPath.c_str());
}

void TransferSpool::GiveUp(const SpoolJob& job) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Only the job file is renamed. Its data stays beside it; ".failed" hides the job from Pending
  // and PendingCount, while NextBaseLocked still counts its number.
  const std::string failed = job.jobPath.substr(0, job.jobPath.size() - 4) + ".failed";
  std::rename(job.jobPath.c_str(), failed.c_str());
}

}  // namespace qmr
