// The event index: rebuilt from the folders, checked against them, kept
// across runs, rebuilt when damaged (the old file kept aside), and failing
// plainly when the database is locked or the disk is full.
#include "storage/event_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <thread>

#include "../support/temp_folder.h"
#include "base/log_file.h"
#include "base/process.h"
#include "storage/storage_keeper.h"

namespace qmr {
namespace {

using testing::TempFolder;

const std::string kGate = "Gate   NO.1";
const std::string kYard = "Yard   NO.2";

std::int64_t At(int hour, int minute, int second, int ms = 0, int day = 13) {
  return LocalTimeMs(2026, 12, day, hour, minute, second, ms);
}

void SetMtime(const std::string& path, std::int64_t ms) {
  const timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  const timespec times[2] = {t, t};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void MakeFile(const std::string& path, std::size_t size, std::int64_t mtimeMs) {
  testing::WriteWhole(path, std::string(size, 'x'));
  SetMtime(path, mtimeMs);
}

// A picture archive holding (empty) pictures of these names.
void MakeZip(const std::string& path, const std::vector<std::string>& names) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const std::string& name : names) {
    zip_source_t* source = zip_source_buffer(zip, "jpeg", 4, 0);
    ASSERT_GE(zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
  }
  ASSERT_EQ(zip_close(zip), 0);
}

std::vector<std::string> Names(const EventRow& row) {
  std::vector<std::string> names;
  for (const EventFile& f : row.files) names.push_back(std::filesystem::path(f.path).filename());
  return names;
}

struct EventIndexTest : ::testing::Test {
  void SetUp() override {
    SetApplicationFolder(home.Path());
    LogFile::ResetPath();
    std::filesystem::create_directory(avi);
    std::filesystem::create_directory(pic);
  }
  bool Open() { return index.Open(db, {avi, pic}); }

  // What the program's folders hold after a day at the gate and the yard.
  void MakeDay() {
    MakeFile(avi + "/" + kGate + " 2026-12-13-08-00-00.avi", 5000, At(8, 30, 0));
    MakeFile(avi + "/" + kGate + " 2026-12-13-08-00-00 (2).avi", 3000, At(8, 10, 0));
    MakeFile(avi + "/Motion-" + kGate + " 2026-12-13-09-37-17-431.avi", 7000, At(9, 37, 27));
    MakeZip(pic + "/Motion-2026-12-13-09-37-17-431.zip",
            {"Motion-" + kGate + " 2026-12-13-09-37-17-431.jpg",
             "Motion-" + kGate + " 2026-12-13-09-37-29-000.jpg"});
    SetMtime(pic + "/Motion-2026-12-13-09-37-17-431.zip", At(9, 37, 30));
    // Loose pictures of a period cut by a crash, two seconds apart.
    MakeFile(pic + "/Motion-" + kYard + " 2026-12-13-11-00-00-000.jpg", 100, At(11, 0, 0));
    MakeFile(pic + "/Motion-" + kYard + " 2026-12-13-11-00-02-000.jpg", 100, At(11, 0, 2));
    MakeFile(avi + "/Continuous-" + kYard + " 2026-12-13-12-00-00-000.avi", 9000, At(12, 10, 0));
    // Not the program's: never indexed.
    MakeFile(avi + "/holiday.avi", 100, At(7, 0, 0));
    MakeFile(pic + "/notes.txt", 100, At(7, 0, 0));
    MakeFile(avi + "/" + kGate + " 2026-02-31-08-00-00.avi", 100, At(7, 0, 0));
  }

  TempFolder home;
  const std::string avi = home.File("AVI");
  const std::string pic = home.File("PIC");
  const std::string db = home.File(EventIndex::kFileName);
  EventIndex index;
};

TEST(EventNames, OwnNamesReadBack) {
  const auto hand = ParseOwnName("Gate   NO.1 2026-12-13-09-37-17 (3).avi");
  ASSERT_TRUE(hand);
  EXPECT_EQ(hand->camera, "Gate   NO.1");
  EXPECT_EQ(hand->kind, EventKind::Hand);
  EXPECT_EQ(hand->startMs, LocalTimeMs(2026, 12, 13, 9, 37, 17, 0));

  const auto picture = ParseOwnName("Motion-Gate   NO.1 2026-12-13-09-37-17-431.jpg");
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->role, FileRole::Picture);
  EXPECT_EQ(picture->camera, "Gate   NO.1");
  EXPECT_EQ(picture->startMs, LocalTimeMs(2026, 12, 13, 9, 37, 17, 431));

  const auto archive = ParseOwnName("Motion-2026-12-13-09-37-17-431.zip");
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->role, FileRole::Archive);
  EXPECT_TRUE(archive->camera.empty());

  const std::int64_t start = LocalTimeMs(2026, 3, 29, 2, 30, 0, 250);
  const std::string segment = ContinuousSegmentName("Yard", start >= 0 ? start : 0, "mkv");
  const auto continuous = ParseOwnName(segment);
  ASSERT_TRUE(continuous) << segment;
  EXPECT_EQ(continuous->kind, EventKind::Continuous);
  EXPECT_EQ(continuous->camera, "Yard");
  EXPECT_TRUE(IsOwnStorageFile(segment)) << "the storage keeper must know segments too";

  for (const char* foreign :
       {"holiday.avi", "Gate 2026-02-31-08-00-00.avi", "Motion-Gate 2026-12-13-09-37-17.jpg",
        "Motion-2026-12-13.zip", "Gate 2026-12-13-09-37-17.avi.part", "Continuous-Yard.avi"}) {
    EXPECT_FALSE(ParseOwnName(foreign)) << foreign;
  }

  // A day is whole by the calendar, also across a clock change.
  const auto [from, to] = LocalDay(2026, 12, 13);
  EXPECT_EQ(from, At(0, 0, 0));
  EXPECT_EQ(to, At(0, 0, 0, 0, 14));
  EXPECT_EQ(LocalDayOf(At(23, 59, 59, 999)).first, from);
}

TEST_F(EventIndexTest, BuiltFromTheFoldersWhenMissing) {
  MakeDay();
  ASSERT_TRUE(Open()) << index.LastError();
  EXPECT_TRUE(index.LastOpenReport().created);
  EXPECT_EQ(index.LastOpenReport().filesAdded, 7);

  const auto [from, to] = LocalDay(2026, 12, 13);
  std::vector<EventRow> gate = index.Query(kGate, from, to);
  ASSERT_EQ(gate.size(), 3u);
  // Two recordings started in the same second; each ends at its file's
  // last write.
  EXPECT_EQ(gate[0].kind, EventKind::Hand);
  EXPECT_EQ(gate[0].startMs, At(8, 0, 0));
  EXPECT_EQ(gate[1].startMs, At(8, 0, 0));
  EXPECT_EQ(gate[0].endMs, At(8, 10, 0));
  EXPECT_EQ(gate[0].size, 3000);
  EXPECT_EQ(gate[1].endMs, At(8, 30, 0));
  EXPECT_EQ(gate[1].size, 5000);
  // The motion recording and the archive of its pictures are one event,
  // ending at its last picture.
  const EventRow& motion = gate[2];
  EXPECT_EQ(motion.kind, EventKind::Motion);
  EXPECT_EQ(motion.startMs, At(9, 37, 17, 431));
  EXPECT_EQ(motion.endMs, At(9, 37, 29));
  EXPECT_EQ(Names(motion),
            (std::vector<std::string>{"Motion-" + kGate + " 2026-12-13-09-37-17-431.avi",
                                      "Motion-2026-12-13-09-37-17-431.zip"}));
  EXPECT_EQ(motion.files[1].role, FileRole::Archive);

  std::vector<EventRow> yard = index.Query(kYard, from, to);
  ASSERT_EQ(yard.size(), 2u);
  EXPECT_EQ(yard[0].kind, EventKind::Motion);  // the loose pictures, together
  EXPECT_EQ(yard[0].files.size(), 2u);
  EXPECT_EQ(yard[0].endMs, At(11, 0, 2));
  EXPECT_EQ(yard[1].kind, EventKind::Continuous);
  EXPECT_EQ(yard[1].endMs, At(12, 10, 0));

  EXPECT_EQ(index.Cameras(), (std::vector<std::string>{kGate, kYard}));
  EXPECT_EQ(index.Query("", from, to).size(), 5u);
  EXPECT_TRUE(index.Query(kGate, to, to + 86400000).empty());
}

// The program's own calls, across a restart: a recording that was running
// when the program died ends at its last write; files deleted by hand drop
// out, files found are added, a folder that is not there drops nothing.
TEST_F(EventIndexTest, RecordsEventsAndChecksThemAgainstTheDisk) {
  ASSERT_TRUE(Open()) << index.LastError();
  const std::string hand = avi + "/" + kGate + " 2026-12-13-10-00-00.avi";
  MakeFile(hand, 100, At(10, 0, 0));
  const std::int64_t handId =
      index.RecordingStarted(kGate, EventKind::Schedule, hand, At(10, 0, 0));
  ASSERT_GE(handId, 0) << index.LastError();
  EXPECT_EQ(index.Get(handId)->endMs, -1);
  // A running recording is found by a query of any later time.
  EXPECT_EQ(index.Query(kGate, At(23, 0, 0), At(23, 30, 0)).size(), 1u);
  MakeFile(hand, 4000, At(10, 20, 0));
  ASSERT_TRUE(index.RecordingEnded(handId, At(10, 20, 0), 4000));

  const std::string rec = avi + "/Motion-" + kGate + " 2026-12-13-10-05-00-000.avi";
  const std::string zip = pic + "/Motion-2026-12-13-10-05-00-000.zip";
  MakeFile(rec, 800, At(10, 5, 9));
  MakeZip(zip, {"Motion-" + kGate + " 2026-12-13-10-05-00-000.jpg"});
  const std::int64_t recId = index.RecordingStarted(kGate, EventKind::Motion, rec, At(10, 5, 0));
  const std::int64_t motionId =
      index.MotionPeriod(kGate, At(10, 5, 0), At(10, 5, 9), rec, {pic + "/gone.jpg"}, zip, recId);
  EXPECT_EQ(motionId, recId);
  const EventRow motion = *index.Get(motionId);
  EXPECT_EQ(motion.endMs, At(10, 5, 9));
  EXPECT_EQ(motion.files.size(), 2u);  // the picture that is not there is left out
  EXPECT_EQ(motion.size, 800 + static_cast<std::int64_t>(std::filesystem::file_size(zip)));
  // A period marked on a round-the-clock recording has no files of its own.
  const std::int64_t mark = index.MotionPeriod(kYard, At(10, 6, 0), At(10, 6, 30), "", {}, "");
  ASSERT_GE(mark, 0);
  ASSERT_TRUE(index.SetKeep(motionId, true));
  ASSERT_TRUE(index.SetDelivery(motionId, DeliveryState::Sent));
  EXPECT_FALSE(index.SetKeep(999999, true));

  const std::string running = avi + "/Continuous-" + kYard + " 2026-12-13-11-00-00-000.avi";
  MakeFile(running, 100, At(11, 0, 0));
  ASSERT_GE(index.RecordingStarted(kYard, EventKind::Continuous, running, At(11, 0, 0)), 0);
  index.Close();

  // Meanwhile: the program died while the segment ran, the hand recording
  // was deleted by hand, a recording was copied in.
  MakeFile(running, 6000, At(11, 7, 0));
  ASSERT_EQ(unlink(hand.c_str()), 0);
  const std::string copied = avi + "/" + kYard + " 2026-12-13-13-00-00.avi";
  MakeFile(copied, 10, At(13, 1, 0));
  ASSERT_TRUE(Open()) << index.LastError();
  const IndexOpenReport report = index.LastOpenReport();
  EXPECT_FALSE(report.created || report.rebuilt);
  EXPECT_EQ(report.filesDropped, 1);
  EXPECT_EQ(report.eventsDropped, 1);
  EXPECT_EQ(report.filesAdded, 1);
  EXPECT_FALSE(index.Get(handId));
  const EventRow kept = *index.Get(motionId);
  EXPECT_TRUE(kept.keep);
  EXPECT_EQ(kept.delivery, DeliveryState::Sent);
  EXPECT_TRUE(index.Get(mark)) << "a period without files is no file deleted by hand";
  const auto [from, to] = LocalDay(2026, 12, 13);
  std::vector<EventRow> yard = index.Query(kYard, from, to);
  ASSERT_EQ(yard.size(), 3u);
  EXPECT_EQ(yard[1].endMs, At(11, 7, 0));
  EXPECT_EQ(yard[1].size, 6000);
  EXPECT_EQ(yard[2].startMs, At(13, 0, 0));
  index.Close();

  // The picture folder is not there (a disk not mounted): its archive stays.
  std::filesystem::rename(pic, pic + ".away");
  ASSERT_TRUE(Open());
  EXPECT_EQ(index.LastOpenReport().filesDropped, 0);
  EXPECT_EQ(index.Get(motionId)->files.size(), 2u);
}

TEST_F(EventIndexTest, EventsAreFoundByTheDaysTheyReach) {
  ASSERT_TRUE(Open());
  auto event = [&](std::int64_t start, std::int64_t end) {
    const std::string path = avi + "/x" + std::to_string(start) + ".avi";
    const std::int64_t id = index.RecordingStarted(kGate, EventKind::Hand, path, start);
    EXPECT_TRUE(index.RecordingEnded(id, end, 1));
    return id;
  };
  const std::int64_t night = event(At(23, 50, 0, 0, 12), At(0, 10, 0));
  const std::int64_t long3 = event(At(6, 0, 0, 0, 10), At(6, 0, 0, 0, 14));
  const std::int64_t instant = event(At(0, 0, 0), At(0, 0, 0));
  const std::int64_t evening = event(At(22, 0, 0), At(22, 30, 0));
  auto ids = [&](int day) {
    std::vector<std::int64_t> out;
    const auto [from, to] = LocalDay(2026, 12, day);
    for (const EventRow& r : index.Query(kGate, from, to)) out.push_back(r.id);
    return out;
  };
  EXPECT_EQ(ids(12), (std::vector<std::int64_t>{long3, night}));
  EXPECT_EQ(ids(13), (std::vector<std::int64_t>{long3, night, instant, evening}));
  EXPECT_EQ(ids(14), (std::vector<std::int64_t>{long3}));
  EXPECT_TRUE(ids(15).empty());
  EXPECT_TRUE(index.Query(kYard, At(0, 0, 0), At(23, 0, 0)).empty());
}

TEST_F(EventIndexTest, DamagedDatabaseIsRebuiltAndKeptAside) {
  MakeDay();
  ASSERT_TRUE(Open());
  index.Close();
  // Cut short by a power loss, then filled with garbage: both rebuilt.
  for (int damage = 0; damage < 2; ++damage) {
    const auto size = std::filesystem::file_size(db);
    if (damage == 0) {
      std::filesystem::resize_file(db, size / 3);
    } else {
      testing::WriteWhole(db, "this is not a database at all, but it is long enough to look" +
                                  std::string(5000, '?'));
    }
    const std::string damaged = testing::ReadWhole(db);
    ASSERT_TRUE(Open()) << index.LastError();
    const IndexOpenReport report = index.LastOpenReport();
    EXPECT_TRUE(report.rebuilt) << damage;
    ASSERT_FALSE(report.keptAside.empty());
    EXPECT_EQ(testing::ReadWhole(report.keptAside), damaged);
    EXPECT_EQ(index.EventCount(), 5);
    index.Close();
  }
  // Someone else's database in its place is not ours to fill either.
  std::filesystem::remove(db);
  {
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
    sqlite3_exec(other, "CREATE TABLE notes(text)", nullptr, nullptr, nullptr);
    sqlite3_close(other);
  }
  ASSERT_TRUE(Open());
  EXPECT_TRUE(index.LastOpenReport().rebuilt);
  EXPECT_EQ(index.EventCount(), 5);
}

TEST_F(EventIndexTest, LockedDatabaseFailsPlainlyAndIsLeftAlone) {
  ASSERT_TRUE(Open());
  const std::string path = avi + "/" + kGate + " 2026-12-13-10-00-00.avi";
  index.Close();

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  // Another program holds the database for writing and reading.
  ASSERT_EQ(
      sqlite3_exec(other,
                   "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; SELECT count(*) FROM events;",
                   nullptr, nullptr, nullptr),
      SQLITE_OK);
  EXPECT_FALSE(Open());
  EXPECT_NE(index.LastError().find("locked"), std::string::npos) << index.LastError();
  EXPECT_FALSE(index.IsOpen());
  EXPECT_EQ(index.RecordingStarted(kGate, EventKind::Hand, path, At(10, 0, 0)), -1);
  for (const auto& entry : std::filesystem::directory_iterator(home.Path())) {
    EXPECT_EQ(entry.path().string().find("damaged"), std::string::npos) << "not rebuilt";
  }
  sqlite3_exec(other, "COMMIT; PRAGMA locking_mode=NORMAL;", nullptr, nullptr, nullptr);
  sqlite3_close(other);

  // Open, and another program writes for longer than the wait: the write
  // fails, the index stays usable.
  ASSERT_TRUE(Open()) << index.LastError();
  ASSERT_EQ(sqlite3_open(db.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(index.RecordingStarted(kGate, EventKind::Hand, path, At(10, 0, 0)), -1);
  EXPECT_NE(index.LastError().find("locked"), std::string::npos) << index.LastError();
  sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_GE(index.RecordingStarted(kGate, EventKind::Hand, path, At(10, 0, 0)), 0);
  EXPECT_TRUE(index.LastError().empty());
}

TEST_F(EventIndexTest, FullDiskFailsPlainlyAndKeepsWhatWasWritten) {
  ASSERT_TRUE(Open());
  MakeFile(avi + "/first.avi", 10, At(9, 0, 0));
  const std::int64_t first =
      index.RecordingStarted(kGate, EventKind::Hand, avi + "/first.avi", At(9, 0, 0));
  ASSERT_GE(first, 0);
  index.LimitPagesForTest(1);  // no page more than the database has
  std::int64_t result = 0;
  for (int i = 0; i < 2000 && result >= 0; ++i) {
    result = index.RecordingStarted(kGate, EventKind::Hand,
                                    avi + "/" + std::string(200, 'a' + i % 26) + std::to_string(i),
                                    At(10, 0, 0));
  }
  EXPECT_EQ(result, -1);
  EXPECT_NE(index.LastError().find("disk is full"), std::string::npos) << index.LastError();
  index.Close();
  ASSERT_TRUE(Open()) << index.LastError();
  EXPECT_FALSE(index.LastOpenReport().rebuilt);
  ASSERT_TRUE(index.Get(first));
}

// Camera threads report at the same time.
TEST_F(EventIndexTest, SeveralThreadsReportAtOnce) {
  ASSERT_TRUE(Open());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string path = avi + "/t" + std::to_string(t) + "_" + std::to_string(i);
        const std::int64_t id =
            index.RecordingStarted("cam" + std::to_string(t), EventKind::Motion, path, At(9, i, 0));
        EXPECT_TRUE(index.RecordingEnded(id, At(9, i, 30), i));
        index.Query("cam0", At(9, 0, 0), At(10, 0, 0));
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(index.EventCount(), 100);
  EXPECT_EQ(index.Query("cam3", At(9, 0, 0), At(10, 0, 0)).size(), 25u);
}

}  // namespace
}  // namespace qmr
