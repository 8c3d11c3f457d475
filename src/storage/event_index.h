// The event index: one SQLite database in the home folder ("events.db") with
// a row per recording and per motion period (camera, start, end, kind, size,
// delivery state, keep mark) and a row per file that belongs to one (the
// recording, pictures, picture archive). It is what the storage keeper
// deletes through and what a list of events is read from.
//
// The database runs with a write-ahead log and full synchronous commits, and
// is written only when an event starts or ends, never per frame. It is
// rebuilt from the folders when it is missing or damaged (the damaged file is
// kept aside under a new name), and checked against the folders whenever it
// is opened: files deleted by hand drop out, own files found are added.
// Every operation is safe from any thread; failures (a locked database, a
// full disk) give false or -1 and a text in LastError(), never an exception.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "storage/event_names.h"

struct sqlite3;

namespace qmr {

enum class DeliveryState { None = 0, Pending = 1, Sent = 2, Failed = 3 };

struct EventFile {
  std::string path;
  FileRole role = FileRole::Recording;
  std::int64_t size = 0;
};

struct EventRow {
  std::int64_t id = 0;
  std::string camera;
  EventKind kind = EventKind::Hand;
  std::int64_t startMs = 0;
  std::int64_t endMs = -1;  // -1 while the recording runs
  std::int64_t size = 0;    // all its files together
  DeliveryState delivery = DeliveryState::None;
  bool keep = false;
  std::vector<EventFile> files;
};

// What the last Open did.
struct IndexOpenReport {
  bool created = false;   // there was no database: made and filled from the folders
  bool rebuilt = false;   // the database was damaged: rebuilt from the folders
  std::string keptAside;  // where the damaged database was moved
  int filesAdded = 0;     // own files found in the folders that were not indexed
  int filesDropped = 0;   // indexed files that are gone from the folders
  int eventsDropped = 0;  // events whose files are all gone
};

class EventIndex {
 public:
  static constexpr const char* kFileName = "events.db";
  // How long an operation waits for another user of the database.
  static constexpr int kBusyTimeoutMs = 2000;

  EventIndex();
  ~EventIndex();
  EventIndex(const EventIndex&) = delete;
  EventIndex& operator=(const EventIndex&) = delete;

  // Opens (or makes) the database at dbPath and checks it against the
  // folders (the recording and picture folders). False with LastError() when
  // it cannot be used: locked by another program, no room, made by a newer
  // version, a folder that cannot be written. A damaged database is not a
  // failure: it is moved aside and rebuilt.
  bool Open(const std::string& dbPath, const std::vector<std::string>& folders);
  void Close();
  bool IsOpen() const;
  IndexOpenReport LastOpenReport() const;
  // The text of the last failure ("" when the last operation succeeded); a
  // status line can show it.
  std::string LastError() const;

  // A recording begins (by hand, by schedule, a round-the-clock segment or a
  // motion recording): its row with no end yet. The id, or -1.
  std::int64_t RecordingStarted(const std::string& camera, EventKind kind, const std::string& path,
                                std::int64_t startMs);
  // The recording ended: its end and the size of its file.
  bool RecordingEnded(std::int64_t id, std::int64_t endMs, std::int64_t size);
  // A motion period ended. recording: its motion recording ("" when none or
  // when it was marked on a round-the-clock recording); pictures: loose
  // picture files that are kept; archive: the picture archive ("" when
  // none). Files that do not exist are left out. When recordingId is a row
  // made by RecordingStarted, the period is added to that row; otherwise a
  // new row. The id, or -1.
  std::int64_t MotionPeriod(const std::string& camera, std::int64_t startMs, std::int64_t endMs,
                            const std::string& recording, const std::vector<std::string>& pictures,
                            const std::string& archive, std::int64_t recordingId = -1);
  bool SetKeep(std::int64_t id, bool keep);
  bool SetDelivery(std::int64_t id, DeliveryState state);

  // Events of a camera ("" = every camera) that overlap [fromMs, toMs),
  // oldest first, with their files. A running recording overlaps everything
  // after its start.
  std::vector<EventRow> Query(const std::string& camera, std::int64_t fromMs, std::int64_t toMs);
  std::optional<EventRow> Get(std::int64_t id);
  std::vector<std::string> Cameras();
  std::int64_t EventCount();

  // Removes an event's row; with deleteFiles its files first. False when a
  // file could not be deleted (the row then keeps the files that remain).
  bool Remove(std::int64_t id, bool deleteFiles);
  // Forgets one file (deleted by its owner); an event left without files
  // goes with it.
  bool ForgetFile(const std::string& path);

  // Checks the index against the folders (Open does it): see IndexOpenReport.
  bool CheckAgainstDisk();

  // Every event with its files, oldest first; for the storage keeper.
  std::vector<EventRow> AllEvents();

  // Test hook: limits the database to this many pages, as a full disk does.
  void LimitPagesForTest(int pages);

 private:
  struct Db;
  bool OpenLocked(const std::string& dbPath);
  bool CheckLocked();
  bool AddFoundLocked(const std::vector<std::string>& paths);
  bool Fail(const std::string& what);
  bool Succeed();
  std::vector<EventRow> RowsLocked(const std::string& sql,
                                   const std::function<void(void* statement)>& bind);
  bool DropFileLocked(const std::string& path);

  mutable std::mutex mutex_;
  std::unique_ptr<Db> db_;
  std::string path_;
  std::vector<std::string> folders_;
  IndexOpenReport report_;
  std::string lastError_;
  std::string lastLogged_;
  // The longest finished event, so that a query for a day reads only the
  // events that can reach into it.
  std::int64_t longestMs_ = 0;
};

}  // namespace qmr
