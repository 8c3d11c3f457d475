#include "station/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qmr {

InstanceLock::~InstanceLock() { Release(); }

bool InstanceLock::Acquire(const std::string& folder, pid_t& holder, std::string& problem) {
  holder = 0;
  if (fd_ >= 0) return true;
  const std::string path = FileName(folder);
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    problem = "The lock file " + path + " cannot be opened: " + std::strerror(errno);
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    if (n > 0) holder = static_cast<pid_t>(std::strtol(text, nullptr, 10));
    close(fd);
    if (code == EWOULDBLOCK) {
      problem = "Another Quelmar Video Capture (process " + std::to_string(holder) +
                ") is working in " + folder;
    } else {
      problem = "The lock file " + path + " cannot be locked: " + std::strerror(code);
    }
    return false;
  }
  const std::string pid = std::to_string(getpid()) + "\n";
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
    // The lock holds without the number; a second instance says "process 0".
  }
  fd_ = fd;
  return true;
}

void InstanceLock::Release() {
  if (fd_ < 0) return;
  // Emptied, not removed: removing would let a newcomer lock a fresh file
  // while a third process still waits on the old one.
  if (ftruncate(fd_, 0) != 0) {
  }
  close(fd_);
  fd_ = -1;
}

}  // namespace qmr
