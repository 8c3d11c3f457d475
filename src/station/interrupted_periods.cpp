/*
 * Finds the loose motion pictures in the picture folder, groups them by camera and packs each
 * camera's pictures into one archive named after its earliest picture. It then delivers the
 * archive, records the period in the event index and removes the archive unless pictures are kept.
 * A camera whose packing fails is logged and skipped while the others go on. The returned list
 * holds every archive packed, including those removed afterwards.
 */
#include "station/interrupted_periods.h"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <regex>

#include "base/app_context.h"
#include "base/log_file.h"
#include "config/settings.h"
#include "delivery/zip_packer.h"
#include "motion/motion_actions.h"
#include "storage/event_index.h"
#include "storage/event_names.h"

namespace qmr {

namespace {

// "Motion-<camera> YYYY-MM-DD-HH-MM-SS-mmm.jpg", as the motion pictures are named.
const std::regex& PicturePattern() {
  // The camera group is greedy, but the fixed-width time must end the name, so a camera name
  // containing spaces still splits at the space just before the time.
  static const std::regex pattern(R"(Motion-(.+) (\d{4}-\d{2}-\d{2}-\d{2}-\d{2}-\d{2}-\d{3})\.jpg)");
  return pattern;
}

struct Loose {
  std::string time;
  std::string path;
  std::int64_t ms = 0;
};

}  // namespace

std::vector<std::string> FinishInterruptedPeriods(AppContext& context) {
  std::vector<std::string> made;
  const Settings s = context.Settings().Get();
  if (s.picDir.empty()) return made;
  DIR* dir = opendir(s.picDir.c_str());
  if (dir == nullptr) return made;
  std::map<std::string, std::vector<Loose>> byCamera;
  while (dirent* entry = readdir(dir)) {
    std::smatch m;
    const std::string name = entry->d_name;
    if (!std::regex_match(name, m, PicturePattern())) continue;
    const std::optional<OwnName> own = ParseOwnName(name);
    // ms is 0 when ParseOwnName rejects the name, and such a 0 then becomes a bound of the
    // recorded period.
    byCamera[m[1].str()].push_back({m[2].str(), s.picDir + "/" + name, own ? own->startMs : 0});
  }
  closedir(dir);

  for (auto& [camera, pictures] : byCamera) {
    // Zero-padded fixed-width fields make text order equal time order: an hour field of 09 sorts
    // before 10.
    std::sort(pictures.begin(), pictures.end(),
              [](const Loose& a, const Loose& b) { return a.time < b.time; });
    // Named as the period would have named it: after its first picture.
    const std::string archiveName = "Motion-" + pictures.front().time + ".zip";
    ZipPacker packer;
    packer.SetArchive(s.picDir, archiveName);
    for (const Loose& p : pictures) packer.AddFile(p.path);
    if (!packer.Pack(true)) {
      LogFile::Write("The loose pictures of camera " + camera + " from " + pictures.front().time +
                     " could not be packed");
      continue;
    }
    const std::string archive = packer.ArchivePath();
    made.push_back(archive);
    LogFile::Writef("Camera %s: a motion period from %s was cut short (the program ended); its %zu "
                    "pictures are packed into %s",
                    camera.c_str(), pictures.front().time.c_str(), pictures.size(),
                    archive.c_str());

    if ((s.ftpPic || s.mailPic) && PackPictureDelivery(archive, archiveName)) {
      DeliverMotionArchive(context, s, camera, archiveName);
    }
    if (EventIndex* events = context.Events()) {
      events->MotionPeriod(camera, pictures.front().ms, pictures.back().ms, std::string(), {}, s.savPic ? archive : "", -1);
    }
    // Removed only after delivery and the index have used it; in this case the index was given no
    // path.
    if (!s.savPic) std::remove(archive.c_str());
  }
  return made;
}

}  // namespace qmr
