// The lock that lets one instance of the program work in one home folder: a
// file "qmr.lock" there, locked while the program runs and holding its
// process id. The lock goes with the process, so one left by a killed
// process is simply taken over.
#pragma once

#include <string>
#include <sys/types.h>

namespace qmr {

class InstanceLock {
 public:
  InstanceLock() = default;
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Takes the lock of folder. False when another process holds it (holder
  // then gives its process id, 0 when unknown) or the file cannot be made
  // (problem says why).
  bool Acquire(const std::string& folder, pid_t& holder, std::string& problem);
  void Release();
  bool Held() const { return fd_ >= 0; }

  static std::string FileName(const std::string& folder) { return folder + "/qmr.lock"; }

 private:
  int fd_ = -1;
};

}  // namespace qmr
