// The storage keeper: which files it deletes and which it never touches, and
// the single message box for a run of failed writes.
#include "storage/storage_keeper.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/temp_folder.h"
#include "base/log_file.h"
#include "base/process.h"
#include "config/ini_file.h"
#include "config/settings.h"
#include "storage/write_failure.h"

namespace qmr {
namespace {

using testing::ReadWhole;
using testing::TempFolder;

// A file of size bytes whose modification time is ageSeconds in the past.
void MakeFile(const std::string& path, std::size_t size, int ageSeconds) {
  testing::WriteWhole(path, std::string(size, 'x'));
  const timespec now{std::time(nullptr) - ageSeconds, 0};
  const timespec times[2] = {now, now};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(StorageKeeper, OwnNamesOnly) {
  for (const char* own :
       {"Cam1 2026-12-09-05-10-00.avi", "USB Camera 2026-01-02-03-04-05 (2).avi",
        "Motion-Yard 2026-12-09-05-10-00-125.avi", "Motion-Gate 2026-12-09-05-10-00-125.jpg",
        "Motion-2026-12-09-05-10-00-125.zip"}) {
    EXPECT_TRUE(IsOwnStorageFile(own)) << own;
  }
  for (const char* foreign :
       {"holiday.avi", "2026-12-09-05-10-00.avi", "Cam1 2026-12-09-05-10-00.avi.bak",
        "Motion-Yard 2026-12-09-05-10-00.jpg", "notes.txt", "Motion-2026-12-09.zip",
        "Cam1 2026-12-09-05-10-00.mp4", "snapshot.jpg"}) {
    EXPECT_FALSE(IsOwnStorageFile(foreign)) << foreign;
  }
}

// Five recordings and pictures of 100 KB, oldest first, a foreign file that
// is the oldest of all, and an open recording that is older than the rest:
// a 350 KB limit deletes exactly the two oldest own closed files.
TEST(StorageKeeper, DeletesOldestOwnClosedFilesToTheSizeLimit) {
  TempFolder home;
  SetApplicationFolder(home.Path());
  LogFile::ResetPath();
  const std::string avi = home.File("AVI");
  const std::string pic = home.File("PIC");
  std::filesystem::create_directory(avi);
  std::filesystem::create_directory(pic);
  const std::string foreign = avi + "/holiday.avi";
  const std::string open = avi + "/Cam 2026-12-01-00-00-00.avi";
  const std::string a = avi + "/Cam 2026-12-02-00-00-00.avi";
  const std::string b = pic + "/Motion-Cam 2026-12-03-00-00-00-000.jpg";
  const std::string c = pic + "/Motion-2026-12-03-00-00-00-000.zip";
  const std::string d = avi + "/Motion-Cam 2026-12-04-00-00-00-000.avi";
  MakeFile(foreign, 100000, 900);
  MakeFile(open, 100000, 800);
  MakeFile(a, 100000, 700);
  MakeFile(b, 100000, 600);
  MakeFile(c, 100000, 500);
  MakeFile(d, 100000, 400);
  const int fd = ::open(open.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);

  StorageLimits limits;
  limits.maxBytes = 350000;
  const std::vector<std::string> deleted = StorageKeeper::Sweep({avi, pic}, limits);
  // Own files: open, a, b, c, d = 500 KB; a and b go, the open one stays.
  EXPECT_EQ(deleted, (std::vector<std::string>{a, b}));
  EXPECT_TRUE(Exists(foreign));
  EXPECT_TRUE(Exists(open));
  EXPECT_TRUE(Exists(c));
  EXPECT_TRUE(Exists(d));
  const std::string log = ReadWhole(LogFile::Path());
  EXPECT_NE(log.find("Storage keeper deleted " + a), std::string::npos) << log;
  EXPECT_NE(log.find("Storage keeper deleted " + b), std::string::npos) << log;

  // Within the limits nothing more goes; no limit at all deletes nothing.
  EXPECT_TRUE(StorageKeeper::Sweep({avi, pic}, limits).empty());
  EXPECT_TRUE(StorageKeeper::Sweep({avi, pic, avi}, StorageLimits{}).empty());
  ::close(fd);

  // Once closed, the old recording is the first to go.
  limits.maxBytes = 250000;
  EXPECT_EQ(StorageKeeper::Sweep({avi, pic}, limits), (std::vector<std::string>{open}));
  LogFile::ResetPath();
}

// The delivery spool counts under the size limit: its data files join the
// recordings by age, a deleted one takes its job file (waiting or given up)
// along and is logged as a dropped delivery; other files there stay.
TEST(StorageKeeper, UndeliveredArchivesCountAndGoOldestFirst) {
  TempFolder home;
  SetApplicationFolder(home.Path());
  LogFile::ResetPath();
  const std::string avi = home.File("AVI");
  const std::string spool = home.File("spool");
  std::filesystem::create_directory(avi);
  std::filesystem::create_directory(spool);
  const std::string rec = avi + "/Cam 2026-12-02-00-00-00.avi";
  MakeFile(spool + "/0000000001.data", 100000, 900);
  MakeFile(spool + "/0000000001.failed", 50, 900);
  MakeFile(rec, 100000, 800);
  MakeFile(spool + "/0000000002.data", 100000, 700);
  MakeFile(spool + "/0000000002.job", 50, 700);
  MakeFile(spool + "/0000000003.data", 100000, 600);
  MakeFile(spool + "/0000000003.job", 50, 600);
  MakeFile(spool + "/notes.data", 100000, 1000);

  StorageLimits limits;
  limits.maxBytes = 250000;
  // Without the spool the one recording is within the limit.
  EXPECT_TRUE(StorageKeeper::Sweep({avi}, limits).empty());
  EXPECT_EQ(StorageKeeper::Sweep({avi}, limits, spool),
            (std::vector<std::string>{spool + "/0000000001.data", rec}));
  EXPECT_FALSE(Exists(spool + "/0000000001.failed"));
  EXPECT_TRUE(Exists(spool + "/0000000002.job"));
  EXPECT_TRUE(Exists(spool + "/notes.data"));
  const std::string log = ReadWhole(LogFile::Path());
  EXPECT_NE(log.find("Storage keeper deleted the undelivered " + spool +
                     "/0000000001.data; that delivery is dropped (98 KB, over the size limit)"),
            std::string::npos)
      << log;

  // A spooled archive being uploaded (open here) stays; the next goes.
  const int fd = ::open((spool + "/0000000002.data").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  limits.maxBytes = 150000;
  EXPECT_EQ(StorageKeeper::Sweep({avi}, limits, spool),
            (std::vector<std::string>{spool + "/0000000003.data"}));
  EXPECT_FALSE(Exists(spool + "/0000000003.job"));
  EXPECT_TRUE(Exists(spool + "/0000000002.job"));
  ::close(fd);
  EXPECT_TRUE(IsSpoolDataFile("0123456789.data"));
  EXPECT_FALSE(IsSpoolDataFile("0123456789.job"));
  EXPECT_FALSE(IsSpoolDataFile("123.data"));
  LogFile::ResetPath();
}

// A free-space floor above what the disk has deletes every own closed file
// (the disk cannot reach it), but still nothing foreign.
TEST(StorageKeeper, FreeSpaceFloorDeletesOwnFilesOnly) {
  TempFolder folder;
  SetApplicationFolder(folder.Path());
  LogFile::ResetPath();
  const std::string own1 = folder.File("Cam 2026-12-02-00-00-00.avi");
  const std::string own2 = folder.File("Cam 2026-12-03-00-00-00.avi");
  const std::string foreign = folder.File("keep.jpg");
  MakeFile(own1, 1000, 60);
  MakeFile(own2, 1000, 30);
  MakeFile(foreign, 1000, 90);
  const std::int64_t free = StorageKeeper::FreeBytes(folder.Path());
  ASSERT_GT(free, 0);
  StorageLimits limits;
  limits.minFreeBytes = static_cast<std::uint64_t>(free) * 4;
  EXPECT_EQ(StorageKeeper::Sweep({folder.Path()}, limits), (std::vector<std::string>{own1, own2}));
  EXPECT_TRUE(Exists(foreign));
  EXPECT_EQ(StorageKeeper::LimitsOf(0.5, 500).maxBytes, 512ull << 20);
  EXPECT_EQ(StorageKeeper::LimitsOf(0, 0).minFreeBytes, 0u);
  LogFile::ResetPath();
}

TEST(WriteFailure, OneBoxUntilSpaceIsBack) {
  TempFolder folder;
  SetApplicationFolder(folder.Path());
  LogFile::ResetPath();
  std::vector<std::string> boxes;
  SetWriteFailureNotifier([&boxes](const std::string& text) { boxes.push_back(text); });
  ResetWriteFailureNotice();
  ReportWriteFailure("line 1", "box 1");
  ReportWriteFailure("line 2", "box 2");
  ReportWriteFailure("picture line");
  EXPECT_EQ(boxes, (std::vector<std::string>{"box 1"}));
  // A sweep that finds enough free space lets the next failure show again.
  StorageKeeper::Sweep({folder.Path()}, StorageLimits{});
  ReportWriteFailure("line 3", "box 3");
  EXPECT_EQ(boxes, (std::vector<std::string>{"box 1", "box 3"}));
  SetWriteFailureNotifier(nullptr);
  const std::string log = ReadWhole(LogFile::Path());
  for (const char* line : {"line 1", "line 2", "picture line", "line 3"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  LogFile::ResetPath();
}

// A full disk fails every picture: the run is logged once, and its count
// when space is back or a write works again; a failure with a box is always
// logged.
TEST(WriteFailure, RunOfPictureFailuresIsLoggedOnceWithItsCount) {
  TempFolder folder;
  SetApplicationFolder(folder.Path());
  LogFile::ResetPath();
  EndWriteFailureRun();
  for (int i = 0; i < 100; ++i) ReportWriteFailure("picture " + std::to_string(i) + " failed");
  ReportWriteFailure("recording failed", "box");
  std::string log = ReadWhole(LogFile::Path());
  EXPECT_NE(log.find("picture 0 failed"), std::string::npos);
  EXPECT_EQ(log.find("picture 1 failed"), std::string::npos);
  EXPECT_EQ(log.find("picture 99 failed"), std::string::npos);
  EXPECT_NE(log.find("recording failed"), std::string::npos);
  EXPECT_EQ(log.find("failed writes ended"), std::string::npos);
  // Space is back (the keeper's sweep finds it): the run ends with its count.
  StorageKeeper::Sweep({folder.Path()}, StorageLimits{});
  log = ReadWhole(LogFile::Path());
  EXPECT_NE(log.find("The failed writes ended: 100 in a row over 0 s"), std::string::npos) << log;
  // The next run is logged again; a success ends it; a single failure gets
  // no count line.
  ReportWriteFailure("picture A failed");
  ReportWriteFailure("picture B failed");
  ReportWriteSuccess();
  ReportWriteFailure("picture C failed");
  EndWriteFailureRun();
  EndWriteFailureRun();
  log = ReadWhole(LogFile::Path());
  EXPECT_NE(log.find("picture A failed"), std::string::npos);
  EXPECT_EQ(log.find("picture B failed"), std::string::npos);
  EXPECT_NE(log.find("The failed writes ended: 2 in a row"), std::string::npos);
  EXPECT_NE(log.find("picture C failed"), std::string::npos);
  size_t ends = 0;
  for (size_t at = log.find("failed writes ended"); at != std::string::npos;
       at = log.find("failed writes ended", at + 1)) {
    ++ends;
  }
  EXPECT_EQ(ends, 2u);
  LogFile::ResetPath();
}

// Missing keys keep the old behaviour (no size limit, 500 MB free);
// negative or unreadable values fall back to the defaults.
TEST(StorageSettings, DefaultsAndBadValues) {
  IniFile ini;
  Settings s;
  LoadStorageSettings(ini, s);
  EXPECT_EQ(s.maxGb, 0);
  EXPECT_EQ(s.minFreeMb, 500);
  ini.SetString(keys::kStorage, "MAXGB", "0.25");
  ini.SetString(keys::kStorage, "MINFREEMB", "0");
  LoadStorageSettings(ini, s);
  EXPECT_EQ(s.maxGb, 0.25);
  EXPECT_EQ(s.minFreeMb, 0);
  ini.SetString(keys::kStorage, "MAXGB", "-1");
  ini.SetString(keys::kStorage, "MINFREEMB", "-5");
  LoadStorageSettings(ini, s);
  EXPECT_EQ(s.maxGb, 0);
  EXPECT_EQ(s.minFreeMb, 500);
  ini.SetString(keys::kStorage, "MAXGB", "lots");
  LoadStorageSettings(ini, s);
  EXPECT_EQ(s.maxGb, 0);
}

}  // namespace
}  // namespace qmr
