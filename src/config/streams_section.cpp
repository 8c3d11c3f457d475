/*
 * Reads and rewrites the camera list of the STREAMS section as raw text, so an edit leaves the
 * rest of the settings file unchanged. ReplaceStreamsSection splits the text with the same line
 * reader IniFile uses, locates the section with FindSection, and swaps its key lines for freshly
 * formatted ones. WriteStreamsSection checks every listing with StreamListingProblem before
 * touching the file and writes only when the text actually changed.
 */
#include "config/streams_section.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "base/process.h"
#include "config/ini_file.h"

namespace qmr {

namespace {

constexpr const char* kStreams = "STREAMS";

// Index of the first [STREAMS] header, as the settings reader finds it, and
// one past its section's last line.
bool FindSection(const std::vector<IniTextLine>& lines, std::size_t& header, std::size_t& end) {
  // Lines before the first header of any name are parsed with inSection false, matching the
  // settings reader's state there.
  bool inSection = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const IniLine line = ParseIniLine(lines[i].text, inSection);
    if (line.kind != IniLine::Kind::kHeader) continue;
    inSection = true;
    if (line.name != kStreams) continue;
    header = i;
    end = i + 1;
    // The section runs to the next header or to the end of the text, so it takes in trailing
    // comments and blank lines.
    while (end < lines.size() &&
           ParseIniLine(lines[end].text, true).kind != IniLine::Kind::kHeader) {
      ++end;
    }
    return true;
  }
  return false;
}

bool IsKeyLine(const IniTextLine& line) {
  return ParseIniLine(line.text, true).kind == IniLine::Kind::kEntry;
}

}  // namespace

std::vector<StreamListing> ReadStreamsSection(const std::string& text) {
  IniFile ini;
  ini.LoadText(text);
  std::vector<StreamListing> out;
  for (const std::string& key : ini.GetKeys(kStreams)) {
    std::string value;
    ini.GetString(kStreams, key, "", value);
    out.emplace_back(key, value);
  }
  return out;
}

std::string ReplaceStreamsSection(const std::string& text,
                                  const std::vector<StreamListing>& streams) {
  const std::vector<IniTextLine> lines = SplitIniLines(text);
  // New lines use the file's own line end.
  std::string eol = "\n";
  for (const IniTextLine& l : lines) {
    // The first line that has an ending decides. A text with no line end at all uses "\n".
    if (!l.end.empty()) {
      eol = l.end;
      break;
    }
  }
  std::vector<IniTextLine> listed;
  for (const auto& [key, value] : streams) listed.push_back({FormatIniEntry(key, value), eol});

  std::size_t header = 0, end = 0;
  if (!FindSection(lines, header, end)) {
    // With no section and nothing to list, the text comes back untouched.
    if (streams.empty()) return text;
    std::string out = text;
    // Ends an unterminated last line, then adds a blank line before the new header unless the text
    // was empty. For example, "a=1" becomes "a=1\n\n[STREAMS]\n" followed by the listings.
    if (!lines.empty() && lines.back().end.empty()) out += eol;
    if (!out.empty()) out += eol;
    out += '[';
    out += kStreams;
    out += ']';
    out += eol;
    for (const IniTextLine& l : listed) out += l.text + l.end;
    return out;
  }
  // Everything up to and including the header is copied. A header that ended the file is given a
  // line end so listings can follow it.
  std::vector<IniTextLine> result(lines.begin(), lines.begin() + static_cast<long>(header) + 1);
  if (result.back().end.empty()) result.back().end = eol;
  bool placed = false;
  for (std::size_t i = header + 1; i < end; ++i) {
    // Listings go where the first key line was, and later key lines are dropped. Comments and
    // blank lines between them stay in place.
    if (IsKeyLine(lines[i])) {
      if (!placed) {
        result.insert(result.end(), listed.begin(), listed.end());
        placed = true;
      }
      continue;
    }
    result.push_back(lines[i]);
  }
  if (!placed) {
    // With no key line in the section, the listings follow the header directly.
    result.insert(result.begin() + static_cast<long>(header) + 1, listed.begin(), listed.end());
  }
  // A section that ended the file without a line end keeps ending that way
  // only when its last line is an old one.
  for (std::size_t i = end; i < lines.size(); ++i) {
    if (result.back().end.empty()) result.back().end = eol;
    result.push_back(lines[i]);
  }
  std::string out;
  for (const IniTextLine& l : result) {
    out += l.text;
    out += l.end;
  }
  return out;
}

std::string StreamListingProblem(const StreamListing& listing) {
  const std::string name = TrimSpaces(listing.first);
  const std::string source = TrimSpaces(listing.second);
  if (name.empty()) return "Every camera needs a name.";
  if (name.find_first_of("=#[]\r\n\t") != std::string::npos) {
    return "A camera name cannot hold = # [ ] or a tab.";
  }
  if (source.empty()) return "The camera \"" + name + "\" needs a source.";
  if (source.find_first_of("\r\n") != std::string::npos) {
    return "The source of \"" + name + "\" cannot hold a line break.";
  }
  return "";
}

bool WriteStreamsSection(const std::string& path, const std::vector<StreamListing>& streams,
                         std::string& problem) {
  problem.clear();
  for (const StreamListing& s : streams) {
    // The first bad listing stops the write with its message, before the file is read.
    problem = StreamListingProblem(s);
    if (!problem.empty()) return false;
  }
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    // Binary mode keeps "\r\n" endings intact for the comparison below. A missing file leaves text
    // empty, so a new section is appended to nothing.
    if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string updated = ReplaceStreamsSection(text, streams);
  // Unchanged text, such as an empty list with no section, skips the write entirely.
  if (updated == text) return true;
  std::string error;
  if (!WriteSettingsText(path, updated, error)) {
    problem = "The settings file cannot be written: " + error + ".";
    return false;
  }
  return true;
}

}  // namespace qmr
