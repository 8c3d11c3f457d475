/*
 * Searches a PATH-style folder list for an executable regular file, and builds from that the
 * install hint shown when xdg-open is missing.
 */
#include "platform/desktop_opener.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace qmr {

bool ProgramOnPath(const std::string& name, const std::string& searchPath) {
  // A name containing '/' is a path, not something to search for.
  if (name.empty() || name.find('/') != std::string::npos) return false;
  std::size_t begin = 0;
  // The <= test lets a trailing ":" or an empty list yield one last empty entry, taken as ".";
  // "/usr/bin::/bin" checks /usr/bin, . and /bin.
  while (begin <= searchPath.size()) {
    std::size_t end = searchPath.find(':', begin);
    if (end == std::string::npos) end = searchPath.size();
    // An empty entry means the working folder, as the shell takes it.
    const std::string folder = end > begin ? searchPath.substr(begin, end - begin) : ".";
    const std::string file = folder + "/" + name;
    struct stat st;
    if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(file.c_str(), X_OK) == 0) {
      return true;
    }
    begin = end + 1;
  }
  return false;
}

std::string MissingOpenerHint(const std::string& searchPath) {
  return ProgramOnPath("xdg-open", searchPath) ? std::string() : " (install xdg-utils)";
}

std::string MissingOpenerHint() {
  const char* path = std::getenv("PATH");
  return MissingOpenerHint(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
}

}  // namespace qmr
