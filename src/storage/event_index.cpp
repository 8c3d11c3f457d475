/*
 * Keeps a SQLite index of camera events and the files that belong to them: recordings, motion
 * pictures and picture archives. Open checks or creates the database, moves a damaged file aside
 * and makes a new one. CheckLocked then fits the index to the folders: it closes events left
 * running, removes rows of deleted files and adds unindexed files through AddFoundLocked. Each
 * public method holds mutex_ for its whole run, and the *Locked helpers expect it held. longestMs_
 * tracks the longest finished event so range searches can bound start_ms. Fail records and logs
 * lastError_, and Succeed clears it.
 */
#include "storage/event_index.h"

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "base/log_file.h"

namespace qmr {

namespace {

// Stored in the database's user_version. Open refuses a higher version, and treats any other
// mismatch as damage unless the file is completely empty.
constexpr int kSchemaVersion = 1;

// A motion recording and the archive of the same period are named at the
// same check; a little slack covers a recording opened a check later.
constexpr std::int64_t kSameStartMs = 1000;
// Loose pictures this close to a period (or to one another) belong to it.
constexpr std::int64_t kPictureGapMs = 60000;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS events("
    " id INTEGER PRIMARY KEY,"
    " camera TEXT NOT NULL,"
    " kind TEXT NOT NULL,"
    " start_ms INTEGER NOT NULL,"
    " end_ms INTEGER,"
    " delivery INTEGER NOT NULL DEFAULT 0,"
    " keep INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS events_by_camera ON events(camera, start_ms);"
    "CREATE INDEX IF NOT EXISTS events_by_start ON events(start_ms);"
    "CREATE INDEX IF NOT EXISTS events_running ON events(start_ms) WHERE end_ms IS NULL;"
    "CREATE TABLE IF NOT EXISTS files("
    " path TEXT PRIMARY KEY,"
    " event_id INTEGER NOT NULL REFERENCES events(id) ON DELETE CASCADE,"
    " role TEXT NOT NULL,"
    " size INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS files_by_event ON files(event_id);"
    "PRAGMA user_version=1;";

// These words are stored in files.role and are also written literally in SQL ('recording'), so all
// three spellings must stay the same everywhere.
const char* RoleText(FileRole role) {
  switch (role) {
    case FileRole::Recording:
      return "recording";
    case FileRole::Picture:
      return "picture";
    case FileRole::Archive:
      return "archive";
  }
  return "recording";
}

// Any text it does not know is read as a recording.
FileRole RoleFromText(const std::string& text) {
  if (text == "picture") return FileRole::Picture;
  if (text == "archive") return FileRole::Archive;
  return FileRole::Recording;
}

// Every path is stored and looked up in this form, so "a/./b/../c/" and "a/c" name the same row; a
// lone "/" is kept.
std::string Normal(const std::string& path) {
  std::string p = std::filesystem::path(path).lexically_normal().string();
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// "/a/b" gives "/a", "/x" gives "/", and "x" gives ".". The result is compared with the normalised
// folders_ entries.
std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// False both for a missing path and for a path that is not a directory.
bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Size and modification time (ms) of a regular file; false when there is none.
bool FileFacts(const std::string& path, std::int64_t& size, std::int64_t& mtimeMs) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  size = static_cast<std::int64_t>(st.st_size);
  // Whole seconds times 1000 plus the nanoseconds cut to milliseconds.
  mtimeMs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  return true;
}

// The camera and the time span of a picture archive, from the names of the
// pictures inside it ("Motion-<camera> <time>.jpg").
struct ArchiveFacts {
  std::string camera;
  std::int64_t firstMs = -1, lastMs = -1;
};

// An archive that cannot be opened returns an empty camera and -1 times. The first picture name
// that parses fixes the camera, pictures of any other camera are skipped, and first/last are the
// smallest and largest picture start. zip_discard closes the archive without writing to it.
ArchiveFacts ReadArchive(const std::string& path) {
  ArchiveFacts facts;
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return facts;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
    if (name == nullptr) continue;
    const std::optional<OwnName> own = ParseOwnName(NameOf(name));
    if (!own || own->role != FileRole::Picture) continue;
    if (facts.camera.empty()) facts.camera = own->camera;
    if (own->camera != facts.camera) continue;
    if (facts.firstMs < 0 || own->startMs < facts.firstMs) facts.firstMs = own->startMs;
    facts.lastMs = std::max(facts.lastMs, own->startMs);
  }
  zip_discard(zip);
  return facts;
}

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// One prepared statement with positional binding.
class Statement {
 public:
  // The prepare result is kept so Ok and Step can report why the statement is unusable.
  Statement(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    prepared_ = sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
    rc_ = prepared_;
    stmt_.reset(raw);
  }
  // False when preparing failed, and also when the SQL held no statement, because SQLite then
  // returns OK with a null statement.
  bool Ok() const { return stmt_ != nullptr && prepared_ == SQLITE_OK; }
  Statement& Bind(int i, std::int64_t v) {
    sqlite3_bind_int64(stmt_.get(), i, v);
    return *this;
  }
  Statement& Bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary string may be bound.
    sqlite3_bind_text(stmt_.get(), i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& BindNull(int i) {
    sqlite3_bind_null(stmt_.get(), i);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() {
    // An unusable statement reports its prepare error; SQLITE_ERROR is returned when prepare
    // succeeded but produced no statement.
    if (!Ok()) return prepared_ == SQLITE_OK ? SQLITE_ERROR : prepared_;
    rc_ = sqlite3_step(stmt_.get());
    return rc_;
  }
  // A statement that yields a row counts as not run, so Run is only for statements that return no
  // rows.
  bool Run() { return Step() == SQLITE_DONE; }
  std::int64_t Int(int col) const { return sqlite3_column_int64(stmt_.get(), col); }
  bool IsNull(int col) const { return sqlite3_column_type(stmt_.get(), col) == SQLITE_NULL; }
  std::string Text(int col) const {
    const unsigned char* t = sqlite3_column_text(stmt_.get(), col);
    return t ? reinterpret_cast<const char*>(t) : "";
  }
  sqlite3_stmt* Raw() const { return stmt_.get(); }

 private:
  StatementPtr stmt_;
  int prepared_ = SQLITE_OK;
  int rc_ = SQLITE_OK;
};

// Columns of an event row followed by the columns of one of its files.
constexpr const char* kEventColumns =
    "SELECT e.id, e.camera, e.kind, e.start_ms, e.end_ms, e.delivery, e.keep,"
    " f.path, f.role, f.size FROM events e LEFT JOIN files f ON f.event_id = e.id ";

}  // namespace

// sqlite3_close_v2 lets the handle be released even while Statement objects are still alive; it
// closes once they are finalized.
struct EventIndex::Db {
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
  };
  std::unique_ptr<sqlite3, Closer> handle;
  sqlite3* get() const { return handle.get(); }

  // Result rows, if any, are discarded; only the status code comes back.
  int Exec(const char* sql) { return sqlite3_exec(get(), sql, nullptr, nullptr, nullptr); }
};

namespace {

// BEGIN IMMEDIATE ... COMMIT; rolled back when not committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : db_(db) {
    // IMMEDIATE takes the write lock at once, so a database busy past the timeout fails here
    // rather than halfway through a change.
    begun_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~Transaction() {
    // Any early return before Commit, or a failed Commit, undoes every change made inside the
    // transaction.
    if (begun_ && !done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool Begun() const { return begun_; }
  bool Commit() {
    done_ = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    return done_;
  }

 private:
  sqlite3* db_;
  bool begun_ = false;
  bool done_ = false;
};

// Fresh means the schema was just made in an empty file; Damaged means the file is to be moved
// aside and made anew.
enum class OpenResult { Ok, Fresh, Damaged, Failed };

bool IsDamageCode(int rc) {
  // Extended result codes are on, so only the low byte is compared with the primary codes.
  rc &= 0xff;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB || rc == SQLITE_FORMAT;
}

}  // namespace

EventIndex::EventIndex() = default;
EventIndex::~EventIndex() { Close(); }

bool EventIndex::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return db_ != nullptr;
}

IndexOpenReport EventIndex::LastOpenReport() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return report_;
}

std::string EventIndex::LastError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastError_;
}

void EventIndex::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  db_.reset();
}

bool EventIndex::Succeed() {
  lastError_.clear();
  return true;
}

// Returns false so callers can write "return Fail(...)". The reason comes from the connection's
// last error, or is left out when there is no open handle.
bool EventIndex::Fail(const std::string& what) {
  std::string reason;
  if (db_ && db_->get() != nullptr) {
    const int rc = sqlite3_extended_errcode(db_->get()) & 0xff;
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
      reason = "it is locked by another program";
    } else if (rc == SQLITE_FULL) {
      reason = "the disk is full";
    } else if (rc == SQLITE_READONLY || rc == SQLITE_PERM || rc == SQLITE_CANTOPEN) {
      reason = "it cannot be written";
    } else {
      reason = sqlite3_errmsg(db_->get());
    }
  }
  lastError_ = "The event index " + path_ + " " + what + (reason.empty() ? "" : ": " + reason);
  // A run of the same failure (a full disk at every event) is logged once.
  if (lastError_ != lastLogged_) {
    LogFile::Write(lastError_);
    lastLogged_ = lastError_;
  }
  return false;
}

// Empty folder names are ignored and duplicates are dropped after normalising, so "/v/rec/" and
// "/v/rec" are listed once.
bool EventIndex::Open(const std::string& dbPath, const std::vector<std::string>& folders) {
  std::lock_guard<std::mutex> lock(mutex_);
  db_.reset();
  path_ = dbPath;
  report_ = IndexOpenReport{};
  folders_.clear();
  for (const std::string& f : folders) {
    if (f.empty()) continue;
    const std::string n = Normal(f);
    if (std::find(folders_.begin(), folders_.end(), n) == folders_.end()) folders_.push_back(n);
  }
  return OpenLocked(dbPath);
}

bool EventIndex::OpenLocked(const std::string& dbPath) {
  // Each attempt stores its handle in db_ as soon as it exists, which lets Fail read the
  // connection's error for the report.
  auto attempt = [&](std::string& failure) -> OpenResult {
    auto db = std::make_unique<Db>();
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(dbPath.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db->handle.reset(raw);
    if (rc != SQLITE_OK) {
      failure = "cannot be opened";
      db_ = std::move(db);
      return OpenResult::Failed;
    }
    // kBusyTimeoutMs sets how long a statement waits on another program's lock before failing with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(raw, kBusyTimeoutMs);
    sqlite3_extended_result_codes(raw, 1);
    db_ = std::move(db);
    // The first read of the file: garbage shows here as "not a database".
    int vrc = SQLITE_OK;
    int version = -1;
    {
      Statement v(raw, "PRAGMA user_version");
      vrc = v.Step();
      if (vrc == SQLITE_ROW) version = static_cast<int>(v.Int(0));
    }
    if (vrc != SQLITE_ROW) {
      if (IsDamageCode(vrc)) return OpenResult::Damaged;
      failure = "cannot be read";
      return OpenResult::Failed;
    }
    if (version > kSchemaVersion) {
      failure = "was made by a newer version of the program";
      // The handle is dropped so the file is not touched further; Fail then reports without a
      // SQLite reason.
      db_->handle.reset();
      return OpenResult::Failed;
    }
    // Setting the journal mode returns one row naming the mode, so anything other than a row is a
    // failure.
    Statement wal(raw, "PRAGMA journal_mode=WAL");
    const int wrc = wal.Step();
    if (wrc != SQLITE_ROW) {
      if (IsDamageCode(wrc)) return OpenResult::Damaged;
      failure = "cannot be opened";
      return OpenResult::Failed;
    }
    // Every commit reaches the disk before the call returns: an event that
    // was reported ended survives a power loss.
    db_->Exec("PRAGMA synchronous=FULL");
    db_->Exec("PRAGMA foreign_keys=ON");
    Statement check(raw, "PRAGMA quick_check");
    int crc = check.Step();
    if (crc != SQLITE_ROW) {
      if (IsDamageCode(crc)) return OpenResult::Damaged;
      failure = "cannot be read";
      return OpenResult::Failed;
    }
    // quick_check returns a single "ok" row when it finds no problem.
    if (check.Text(0) != "ok") return OpenResult::Damaged;
    Statement tables(raw,
                     "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN "
                     "('events','files')");
    if (tables.Step() != SQLITE_ROW) return OpenResult::Damaged;
    const std::int64_t ours = tables.Int(0);
    Statement any(raw, "SELECT count(*) FROM sqlite_master");
    if (any.Step() != SQLITE_ROW) return OpenResult::Damaged;
    // A version of 0 and no objects at all mean a new, empty file, which gets the schema.
    if (version == 0 && any.Int(0) == 0) {
      if (db_->Exec(kSchema) != SQLITE_OK) {
        failure = "cannot be made";
        return OpenResult::Failed;
      }
      return OpenResult::Fresh;
    }
    // Someone else's database, or ours with a table missing.
    if (version != kSchemaVersion || ours != 2) return OpenResult::Damaged;
    return OpenResult::Ok;
  };

  std::string failure;
  OpenResult result = attempt(failure);
  // The file is closed first so it can be renamed. A name that is already taken gets a counter, as
  // in "<path>.damaged-<stamp>-2", so an earlier damaged copy is never overwritten.
  if (result == OpenResult::Damaged) {
    db_.reset();
    // The damaged file is kept for whoever wants to look at it; its log
    // goes with it, and the shared-memory index is rebuilt by SQLite.
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string aside = dbPath + ".damaged-" + stamp;
    for (int n = 2; access(aside.c_str(), F_OK) == 0; ++n) {
      aside = dbPath + ".damaged-" + stamp + "-" + std::to_string(n);
    }
    // db_ is already reset here, so the index stays closed and this error is the one LastError
    // returns.
    if (std::rename(dbPath.c_str(), aside.c_str()) != 0) {
      lastError_ = "The event index " + dbPath + " is damaged and cannot be moved aside";
      LogFile::Write(lastError_);
      return false;
    }
    // Both calls ignore failure, since the -wal and -shm files may not exist.
    std::rename((dbPath + "-wal").c_str(), (aside + "-wal").c_str());
    unlink((dbPath + "-shm").c_str());
    report_.keptAside = aside;
    LogFile::Write("The event index " + dbPath + " was damaged; it is kept as " + aside +
                   " and a new one is made from the recording and picture folders");
    // dbPath no longer exists, so this attempt makes a new, empty index; it counts as rebuilt only
    // if that succeeds.
    result = attempt(failure);
    if (result == OpenResult::Fresh) report_.rebuilt = true;
  } else if (result == OpenResult::Fresh) {
    report_.created = true;
  }
  if (result != OpenResult::Ok && result != OpenResult::Fresh) {
    if (failure.empty()) failure = "cannot be opened";
    Fail(failure);
    db_.reset();
    return false;
  }
  {
    // Seeds longestMs_ from finished events; Query and motionEvent use it as their look-back
    // before a range.
    Statement longest(db_->get(),
                      "SELECT coalesce(max(end_ms - start_ms), 0) FROM events WHERE end_ms IS NOT "
                      "NULL");
    longestMs_ = longest.Step() == SQLITE_ROW ? longest.Int(0) : 0;
  }
  // Runs on every open, so a new or rebuilt index is filled from the folders before Open reports
  // success.
  if (!CheckLocked()) {
    db_.reset();
    return false;
  }
  return Succeed();
}

bool EventIndex::CheckAgainstDisk() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return false;
  return CheckLocked() && Succeed();
}

// Every change runs in one transaction: any failure returns through Fail, and the destructor rolls
// back, leaving the index as it was.
bool EventIndex::CheckLocked() {
  sqlite3* db = db_->get();
  Transaction tx(db);
  if (!tx.Begun()) return Fail("cannot be checked");

  // Recordings that were running when the program ended (a crash or a
  // power loss): they end at their file's last write.
  {
    // The left join also yields running events that have no file; their path is empty and they end
    // at their own start.
    Statement running(db,
                      "SELECT e.id, e.start_ms, f.path FROM events e LEFT JOIN files f ON "
                      "f.event_id = e.id WHERE e.end_ms IS NULL");
    std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> rows;
    // All rows are read before any update so the SELECT is not stepping while its table is
    // changed.
    while (running.Step() == SQLITE_ROW)
      rows.emplace_back(running.Int(0), running.Int(1), running.Text(2));
    // The end never comes before the start, even when the file's modification time is earlier than
    // the event's start.
    for (const auto& [id, start, path] : rows) {
      std::int64_t size = 0, mtime = start;
      if (!path.empty() && FileFacts(path, size, mtime)) {
        Statement(db, "UPDATE files SET size=? WHERE path=?").Bind(1, size).Bind(2, path).Run();
      }
      if (!Statement(db, "UPDATE events SET end_ms=? WHERE id=?")
               .Bind(1, std::max(mtime, start))
               .Bind(2, id)
               .Run()) {
        return Fail("cannot be checked");
      }
      longestMs_ = std::max(longestMs_, std::max(mtime, start) - start);
    }
  }

  // What the folders hold now. A folder that is not there (a disk that is
  // not mounted) tells nothing: its indexed files stay.
  std::unordered_set<std::string> present;
  std::set<std::string> readable;
  std::vector<std::string> own;
  // Only folders that can be listed go into readable; they decide below which indexed paths are
  // judged by this listing.
  for (const std::string& folder : folders_) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) continue;
    readable.insert(folder);
    while (dirent* entry = readdir(dir)) {
      // Skips ".", ".." and hidden names.
      if (entry->d_name[0] == '.') continue;
      const std::string name = entry->d_name;
      std::string path = folder + "/" + name;
      // Every entry counts as present, but only names that ParseOwnName accepts are candidates to
      // be added.
      if (ParseOwnName(name)) own.push_back(path);
      present.insert(std::move(path));
    }
    closedir(dir);
  }

  std::unordered_set<std::string> indexed;
  std::vector<std::pair<std::string, std::int64_t>> gone;
  {
    Statement files(db, "SELECT path, event_id FROM files");
    while (files.Step() == SQLITE_ROW) {
      std::string path = files.Text(0);
      const std::string parent = ParentOf(path);
      bool exists;
      // In a listed folder the listing decides. Otherwise a path is gone only when it does not
      // exist while its parent is a real directory, so files under a missing mount stay indexed.
      if (readable.count(parent) != 0) {
        exists = present.count(path) != 0;
      } else {
        exists = access(path.c_str(), F_OK) == 0 || !IsDirectory(parent);
      }
      // Deletions are collected and done after the scan, while this SELECT is still stepping.
      if (!exists) gone.emplace_back(path, files.Int(1));
      indexed.insert(std::move(path));
    }
  }
  std::set<std::int64_t> touched;
  for (const auto& [path, eventId] : gone) {
    if (!Statement(db, "DELETE FROM files WHERE path=?").Bind(1, path).Run()) {
      return Fail("cannot be checked");
    }
    touched.insert(eventId);
    ++report_.filesDropped;
  }
  // An event that lost its last file goes too; an event that still has other files stays.
  for (std::int64_t id : touched) {
    Statement left(db, "SELECT count(*) FROM files WHERE event_id=?");
    left.Bind(1, id);
    if (left.Step() == SQLITE_ROW && left.Int(0) == 0) {
      Statement(db, "DELETE FROM events WHERE id=?").Bind(1, id).Run();
      ++report_.eventsDropped;
    }
  }
  if (!gone.empty()) {
    LogFile::Writef(
        "Event index: %d file(s) deleted outside the program were taken out, %d event(s) with them",
        report_.filesDropped, report_.eventsDropped);
  }

  // Own files that were listed but are not yet indexed.
  std::vector<std::string> found;
  for (std::string& path : own) {
    if (indexed.count(path) == 0) found.push_back(std::move(path));
  }
  if (!AddFoundLocked(found)) return Fail("cannot be filled");
  // Counts every path handed to AddFoundLocked.
  report_.filesAdded += static_cast<int>(found.size());
  if (!tx.Commit()) return Fail("cannot be checked");
  return true;
}

// Adds own files that the index does not hold, joining each to the event it
// belongs to when there is one. Runs inside the caller's transaction.
bool EventIndex::AddFoundLocked(const std::vector<std::string>& paths) {
  // An empty list succeeds at once without touching the database.
  if (paths.empty()) return true;
  sqlite3* db = db_->get();
  struct Found {
    std::string path;
    OwnName name;
    std::int64_t size = 0, mtimeMs = 0;
  };
  std::vector<Found> files;
  for (const std::string& path : paths) {
    std::optional<OwnName> name = ParseOwnName(NameOf(path));
    Found f;
    // Files that vanished since the listing, or that are not regular files, are skipped.
    if (!name || !FileFacts(path, f.size, f.mtimeMs)) continue;
    f.path = path;
    f.name = *name;
    files.push_back(std::move(f));
  }
  // Recordings first, then archives, then loose pictures, each in time
  // order: the later ones join the events the earlier ones made.
  auto rank = [](FileRole r) {
    return r == FileRole::Recording ? 0 : r == FileRole::Archive ? 1 : 2;
  };
  // Ties in rank and time are ordered by path, so the same folders always give the same events.
  std::sort(files.begin(), files.end(), [&](const Found& a, const Found& b) {
    if (rank(a.name.role) != rank(b.name.role)) return rank(a.name.role) < rank(b.name.role);
    return a.name.startMs != b.name.startMs ? a.name.startMs < b.name.startMs : a.path < b.path;
  });

  // Returns the new row id, or -1 when the insert fails.
  auto newEvent = [&](const std::string& camera, EventKind kind, std::int64_t start,
                      std::int64_t end) -> std::int64_t {
    Statement insert(db, "INSERT INTO events(camera, kind, start_ms, end_ms) VALUES(?,?,?,?)");
    insert.Bind(1, camera).Bind(2, std::string(KindText(kind))).Bind(3, start).Bind(4, end);
    if (!insert.Run()) return -1;
    longestMs_ = std::max(longestMs_, end - start);
    return sqlite3_last_insert_rowid(db);
  };
  auto addFile = [&](std::int64_t event, const Found& f) {
    // OR IGNORE leaves a path that is already indexed on its old event and still counts as
    // success.
    Statement insert(db, "INSERT OR IGNORE INTO files(path, event_id, role, size) VALUES(?,?,?,?)");
    return insert.Bind(1, f.path)
        .Bind(2, event)
        .Bind(3, std::string(RoleText(f.name.role)))
        .Bind(4, f.size)
        .Run();
  };
  // The motion event of camera (any camera when empty) nearest to [from, to).
  auto motionEvent = [&](const std::string& camera, std::int64_t from, std::int64_t to,
                         bool withoutRecording) -> std::int64_t {
    // An event qualifies when it starts by to, ends (or, while running, starts) at or after from,
    // and started within longestMs_ before from. With from 10000, to 12000 and longestMs_ 60000,
    // start_ms lies in [-50000, 12000]. The nearest start wins.
    std::string sql =
        "SELECT e.id FROM events e WHERE e.kind='motion' AND e.start_ms <= ?1 AND "
        "coalesce(e.end_ms, e.start_ms) >= ?2 AND e.start_ms >= ?2 - ?5";
    if (!camera.empty()) sql += " AND e.camera=?3";
    if (withoutRecording) {
      // With this test, a second motion recording never joins an event that already has a
      // recording.
      sql += " AND NOT EXISTS(SELECT 1 FROM files f WHERE f.event_id=e.id AND f.role='recording')";
    }
    // An event reaching into [from, to) began no earlier than the longest
    // one before from, which keeps the search to the index range near it.
    sql += " ORDER BY abs(e.start_ms - ?2) LIMIT 1";
    Statement find(db, sql);
    find.Bind(1, to).Bind(2, from).Bind(5, longestMs_);
    if (!camera.empty()) find.Bind(3, camera);
    return find.Step() == SQLITE_ROW ? find.Int(0) : -1;
  };
  auto stretch = [&](std::int64_t event, std::int64_t start, std::int64_t end) {
    // Only widens the event, never shrinks it; a running event is treated as ending at its start.
    Statement update(db,
                     "UPDATE events SET start_ms=min(start_ms, ?), end_ms=max(coalesce(end_ms, "
                     "start_ms), ?) WHERE id=?");
    update.Bind(1, start).Bind(2, end).Bind(3, event).Run();
    Statement span(db, "SELECT end_ms - start_ms FROM events WHERE id=?");
    span.Bind(1, event);
    if (span.Step() == SQLITE_ROW) longestMs_ = std::max(longestMs_, span.Int(0));
  };

  for (const Found& f : files) {
    const OwnName& n = f.name;
    std::int64_t event = -1;
    if (n.role == FileRole::Recording) {
      // A recording ends at its last write.
      const std::int64_t end = std::max(n.startMs, f.mtimeMs);
      if (n.kind == EventKind::Motion) {
        // A motion recording joins a motion event without a recording that starts within one
        // second of it; any other recording starts an event of its own kind.
        event = motionEvent(n.camera, n.startMs - kSameStartMs, n.startMs + kSameStartMs, true);
        if (event >= 0) stretch(event, n.startMs, end);
      }
      if (event < 0) event = newEvent(n.camera, n.kind, n.startMs, end);
    } else if (n.role == FileRole::Archive) {
      // The pictures inside tell the camera and the period; a file that
      // cannot be read is still the program's and is indexed without them.
      const ArchiveFacts facts = ReadArchive(f.path);
      // An archive with no readable pictures has lastMs -1, so it spans only its name's start and
      // has an empty camera, which matches any camera's event.
      const std::int64_t end = std::max(n.startMs, facts.lastMs);
      event = motionEvent(facts.camera, n.startMs - kSameStartMs, end + kSameStartMs, false);
      if (event >= 0) {
        stretch(event, n.startMs, end);
      } else {
        event = newEvent(facts.camera, EventKind::Motion, n.startMs, end);
      }
    } else {
      // A loose picture joins a motion event within a minute on either side, or else starts a
      // zero-length motion event.
      event = motionEvent(n.camera, n.startMs - kPictureGapMs, n.startMs + kPictureGapMs, false);
      if (event >= 0) {
        stretch(event, n.startMs, n.startMs);
      } else {
        event = newEvent(n.camera, EventKind::Motion, n.startMs, n.startMs);
      }
    }
    // One failed insert stops the whole fill; CheckLocked then fails and rolls everything back.
    if (event < 0 || !addFile(event, f)) return false;
  }
  return true;
}

// Adds a running event (end_ms NULL) and its recording row at size 0 in one transaction. The
// returned id is what RecordingEnded and MotionPeriod take.
std::int64_t EventIndex::RecordingStarted(const std::string& camera, EventKind kind,
                                          const std::string& path, std::int64_t startMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return -1;
  sqlite3* db = db_->get();
  Transaction tx(db);
  // The comma operator logs through Fail and then returns -1 from the function.
  if (!tx.Begun()) return Fail("cannot record the start of " + path), -1;
  // A name used again (a file replaced by a new recording) belongs to the
  // new recording only.
  DropFileLocked(Normal(path));
  Statement insert(db, "INSERT INTO events(camera, kind, start_ms) VALUES(?,?,?)");
  insert.Bind(1, camera).Bind(2, std::string(KindText(kind))).Bind(3, startMs);
  if (!insert.Run()) return Fail("cannot record the start of " + path), -1;
  const std::int64_t id = sqlite3_last_insert_rowid(db);
  Statement file(db, "INSERT INTO files(path, event_id, role, size) VALUES(?,?,'recording',0)");
  if (!file.Bind(1, Normal(path)).Bind(2, id).Run() || !tx.Commit()) {
    return Fail("cannot record the start of " + path), -1;
  }
  Succeed();
  return id;
}

bool EventIndex::RecordingEnded(std::int64_t id, std::int64_t endMs, std::int64_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return false;
  sqlite3* db = db_->get();
  Transaction tx(db);
  if (!tx.Begun()) return Fail("cannot record the end of a recording");
  // An end before the start is raised to the start, so the length is never negative.
  Statement update(db, "UPDATE events SET end_ms=max(start_ms, ?) WHERE id=?");
  if (!update.Bind(1, endMs).Bind(2, id).Run()) return Fail("cannot record the end of a recording");
  // No row was updated, so the id is unknown. The error is set without being logged, and the
  // destructor rolls back.
  if (sqlite3_changes(db) == 0) {
    lastError_ = "The event index has no recording " + std::to_string(id);
    return false;
  }
  Statement file(db, "UPDATE files SET size=? WHERE event_id=? AND role='recording'");
  if (!file.Bind(1, std::max<std::int64_t>(size, 0)).Bind(2, id).Run() || !tx.Commit()) {
    return Fail("cannot record the end of a recording");
  }
  Statement span(db, "SELECT end_ms - start_ms FROM events WHERE id=?");
  span.Bind(1, id);
  // Read after the commit, outside the transaction, so a failure here only leaves longestMs_
  // unchanged.
  if (span.Step() == SQLITE_ROW) longestMs_ = std::max(longestMs_, span.Int(0));
  return Succeed();
}

// An unknown path succeeds. The file's event is removed only when this was its last file.
bool EventIndex::DropFileLocked(const std::string& path) {
  sqlite3* db = db_->get();
  Statement owner(db, "SELECT event_id FROM files WHERE path=?");
  owner.Bind(1, path);
  if (owner.Step() != SQLITE_ROW) return true;
  const std::int64_t event = owner.Int(0);
  if (!Statement(db, "DELETE FROM files WHERE path=?").Bind(1, path).Run()) return false;
  return Statement(db,
                   "DELETE FROM events WHERE id=? AND NOT EXISTS(SELECT 1 FROM files WHERE "
                   "event_id=?)")
      .Bind(1, event)
      .Bind(2, event)
      .Run();
}

std::int64_t EventIndex::MotionPeriod(const std::string& camera, std::int64_t startMs,
                                      std::int64_t endMs, const std::string& recording,
                                      const std::vector<std::string>& pictures,
                                      const std::string& archive, std::int64_t recordingId) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return -1;
  sqlite3* db = db_->get();
  endMs = std::max(endMs, startMs);
  Transaction tx(db);
  if (!tx.Begun()) return Fail("cannot record a motion period"), -1;
  std::int64_t id = -1;
  // Prefer the event made by RecordingStarted; then the event that owns the recording path;
  // otherwise a new event.
  if (recordingId >= 0) {
    Statement known(db, "SELECT id FROM events WHERE id=?");
    known.Bind(1, recordingId);
    if (known.Step() == SQLITE_ROW) id = recordingId;
  }
  if (id < 0 && !recording.empty()) {
    Statement owner(db, "SELECT event_id FROM files WHERE path=?");
    owner.Bind(1, Normal(recording));
    if (owner.Step() == SQLITE_ROW) id = owner.Int(0);
  }
  if (id >= 0) {
    // The end is replaced rather than widened, so this call's endMs becomes the event's end.
    Statement update(db,
                     "UPDATE events SET kind='motion', start_ms=min(start_ms, ?), end_ms=? WHERE "
                     "id=?");
    if (!update.Bind(1, startMs).Bind(2, endMs).Bind(3, id).Run()) {
      return Fail("cannot record a motion period"), -1;
    }
  } else {
    Statement insert(db,
                     "INSERT INTO events(camera, kind, start_ms, end_ms) VALUES(?,'motion',?,?)");
    if (!insert.Bind(1, camera).Bind(2, startMs).Bind(3, endMs).Run()) {
      return Fail("cannot record a motion period"), -1;
    }
    id = sqlite3_last_insert_rowid(db);
  }
  std::vector<std::pair<std::string, FileRole>> files;
  if (!recording.empty()) files.emplace_back(recording, FileRole::Recording);
  for (const std::string& p : pictures) files.emplace_back(p, FileRole::Picture);
  if (!archive.empty()) files.emplace_back(archive, FileRole::Archive);
  for (const auto& [raw, role] : files) {
    const std::string path = Normal(raw);
    std::int64_t size = 0, mtime = 0;
    // A file that is no longer on disk loses its row, but only if that row belongs to this event.
    if (!FileFacts(path, size, mtime)) {
      // Not kept (the settings delete it after delivery): the row goes.
      Statement(db, "DELETE FROM files WHERE path=? AND event_id=?")
          .Bind(1, path)
          .Bind(2, id)
          .Run();
      continue;
    }
    Statement insert(db,
                     "INSERT INTO files(path, event_id, role, size) VALUES(?,?,?,?) ON "
                     "CONFLICT(path) DO UPDATE SET event_id=excluded.event_id, "
                     "role=excluded.role, size=excluded.size");
    if (!insert.Bind(1, path)
             .Bind(2, id)
             .Bind(3, std::string(RoleText(role)))
             .Bind(4, size)
             .Run()) {
      return Fail("cannot record a motion period"), -1;
    }
  }
  if (!tx.Commit()) return Fail("cannot record a motion period"), -1;
  longestMs_ = std::max(longestMs_, endMs - startMs);
  Succeed();
  return id;
}

bool EventIndex::SetKeep(std::int64_t id, bool keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return false;
  Statement update(db_->get(), "UPDATE events SET keep=? WHERE id=?");
  if (!update.Bind(1, keep ? 1 : 0).Bind(2, id).Run()) return Fail("cannot mark an event");
  // An unknown id returns false and leaves lastError_ as it was.
  return sqlite3_changes(db_->get()) > 0 && Succeed();
}

bool EventIndex::SetDelivery(std::int64_t id, DeliveryState state) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return false;
  Statement update(db_->get(), "UPDATE events SET delivery=? WHERE id=?");
  // Stored as a number; RowsLocked clamps it to 0..3 when reading.
  if (!update.Bind(1, static_cast<int>(state)).Bind(2, id).Run()) {
    return Fail("cannot record a delivery");
  }
  return sqlite3_changes(db_->get()) > 0 && Succeed();
}

// The join yields one result row per event and file. The SQL must order them so each event's rows
// are adjacent, because a new EventRow starts whenever the id changes. The bind callback receives
// the Statement as a void pointer.
std::vector<EventRow> EventIndex::RowsLocked(const std::string& sql,
                                             const std::function<void(void*)>& bind) {
  std::vector<EventRow> rows;
  if (!db_) return rows;
  Statement select(db_->get(), sql);
  if (!select.Ok()) {
    Fail("cannot be read");
    return rows;
  }
  bind(&select);
  int rc;
  while ((rc = select.Step()) == SQLITE_ROW) {
    const std::int64_t id = select.Int(0);
    if (rows.empty() || rows.back().id != id) {
      EventRow row;
      row.id = id;
      row.camera = select.Text(1);
      // A kind text it cannot read is shown as Hand.
      row.kind = KindFromText(select.Text(2)).value_or(EventKind::Hand);
      row.startMs = select.Int(3);
      row.endMs = select.IsNull(4) ? -1 : select.Int(4);
      row.delivery = static_cast<DeliveryState>(std::clamp<std::int64_t>(select.Int(5), 0, 3));
      row.keep = select.Int(6) != 0;
      rows.push_back(std::move(row));
    }
    if (!select.IsNull(7)) {
      EventFile file;
      file.path = select.Text(7);
      file.role = RoleFromText(select.Text(8));
      file.size = select.Int(9);
      rows.back().size += file.size;
      rows.back().files.push_back(std::move(file));
    }
  }
  // Rows read before an error are still returned, with lastError_ set.
  if (rc != SQLITE_DONE) Fail("cannot be read");
  return rows;
}

std::vector<EventRow> EventIndex::Query(const std::string& camera, std::int64_t fromMs,
                                        std::int64_t toMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Finished events that reach into the range start no earlier than the
  // longest event before it; running ones are few and read apart.
  const std::string cameraTest = camera.empty() ? "" : " AND e.camera=?3";
  // A finished event is taken when it starts in [from-longest, to) and either ends after from or
  // starts at or after from; running events are taken when they start before to. With from 1000
  // and longest 500, [600,1100] is in, but [900,1000] is out because it ends exactly at from.
  // Sorting role DESC puts recordings, then pictures, then archives.
  const std::string sql =
      std::string(kEventColumns) +
      "WHERE ((e.end_ms IS NOT NULL AND e.start_ms >= ?1 - ?4 AND e.start_ms < ?2 AND"
      " (e.end_ms > ?1 OR e.start_ms >= ?1))"
      " OR (e.end_ms IS NULL AND e.start_ms < ?2))" +
      cameraTest + " ORDER BY e.start_ms, e.id, f.role DESC, f.path";
  const std::int64_t longest = longestMs_;
  std::vector<EventRow> rows = RowsLocked(sql, [&](void* s) {
    auto& st = *static_cast<Statement*>(s);
    st.Bind(1, fromMs).Bind(2, toMs).Bind(4, longest);
    if (!camera.empty()) st.Bind(3, camera);
  });
  return rows;
}

std::vector<EventRow> EventIndex::AllEvents() {
  std::lock_guard<std::mutex> lock(mutex_);
  return RowsLocked(std::string(kEventColumns) + "ORDER BY e.start_ms, e.id, f.role DESC, f.path",
                    [](void*) {});
}

// Returns nullopt when no event has this id or when the read failed.
std::optional<EventRow> EventIndex::Get(std::int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<EventRow> rows =
      RowsLocked(std::string(kEventColumns) + "WHERE e.id=?1 ORDER BY f.role DESC, f.path",
                 [&](void* s) { static_cast<Statement*>(s)->Bind(1, id); });
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::vector<std::string> EventIndex::Cameras() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> cameras;
  if (!db_) return cameras;
  Statement select(db_->get(), "SELECT DISTINCT camera FROM events ORDER BY camera");
  while (select.Step() == SQLITE_ROW) cameras.push_back(select.Text(0));
  return cameras;
}

std::int64_t EventIndex::EventCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return -1;
  Statement count(db_->get(), "SELECT count(*) FROM events");
  return count.Step() == SQLITE_ROW ? count.Int(0) : -1;
}

bool EventIndex::Remove(std::int64_t id, bool deleteFiles) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return false;
  sqlite3* db = db_->get();
  std::vector<std::string> files;
  {
    // Paths are read before the transaction so they can be unlinked one by one.
    Statement select(db, "SELECT path FROM files WHERE event_id=?");
    select.Bind(1, id);
    while (select.Step() == SQLITE_ROW) files.push_back(select.Text(0));
  }
  Transaction tx(db);
  if (!tx.Begun()) return Fail("cannot remove an event");
  bool allGone = true;
  for (const std::string& path : files) {
    // A file that is already missing counts as deleted. A file that cannot be deleted keeps its
    // row, and then the event row also stays.
    if (deleteFiles && unlink(path.c_str()) != 0 && errno != ENOENT) {
      allGone = false;
      continue;
    }
    Statement(db, "DELETE FROM files WHERE path=?").Bind(1, path).Run();
  }
  if (allGone && !Statement(db, "DELETE FROM events WHERE id=?").Bind(1, id).Run()) {
    return Fail("cannot remove an event");
  }
  if (!tx.Commit()) return Fail("cannot remove an event");
  // Rows of the files that were deleted stay removed, since that part is committed.
  if (!allGone) {
    lastError_ = "A file of event " + std::to_string(id) + " could not be deleted";
    return false;
  }
  return Succeed();
}

bool EventIndex::ForgetFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return false;
  Transaction tx(db_->get());
  // The file's event also goes when this was its last file.
  if (!tx.Begun() || !DropFileLocked(Normal(path)) || !tx.Commit()) {
    return Fail("cannot forget " + path);
  }
  return Succeed();
}

void EventIndex::LimitPagesForTest(int pages) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!db_) return;
  // Caps the file size in pages, so later writes fail with SQLITE_FULL, which Fail reports as a
  // full disk.
  const std::string sql = "PRAGMA max_page_count=" + std::to_string(pages);
  db_->Exec(sql.c_str());
}

}  // namespace qmr
