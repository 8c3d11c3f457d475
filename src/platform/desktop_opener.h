// Whether the desktop's opener of files and web pages (xdg-open, from the
// xdg-utils package) can be run, for messages that say what to install.
#pragma once

#include <string>

namespace qmr {

// True when an executable file of that name lies in one of the folders of
// searchPath (a PATH value: folders separated by ":").
bool ProgramOnPath(const std::string& name, const std::string& searchPath);

// " (install xdg-utils)" when xdg-open is on no folder of searchPath (by
// default the PATH of this process), else "": appended to a message that no
// program opens a file or page.
std::string MissingOpenerHint();
std::string MissingOpenerHint(const std::string& searchPath);

}  // namespace qmr
