// The event index at the size of a busy month: 10,000 motion events over four
// cameras plus a month of 10-minute round-the-clock segments of two cameras,
// each with its file on disk. Measured: opening the index (integrity check
// and the check against the folders included) and reading one camera's day,
// against references in the same run: opening the database with plain SQLite
// and counting its rows, and reading the database file whole. The figures
// that matter are the ratios printed at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/log_file.h"
#include "base/process.h"
#include "storage/event_day.h"
#include "storage/event_index.h"

namespace {

using qmr::EventIndex;

constexpr int kMotionEvents = 10000;
constexpr int kDays = 30;
constexpr std::int64_t kSegmentMs = 10 * 60 * 1000;
const char* const kCameras[] = {"Gate   NO.1", "Yard   NO.2", "Door   NO.3", "Road   NO.4"};

std::string Stamp(std::int64_t ms) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d-%02d-%02d-%02d-%03d", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

// A file last written at lastWriteMs, as a recording that ended then.
void Touch(const std::string& path, std::int64_t lastWriteMs) {
  std::ofstream(path, std::ios::binary) << "x";
  const timespec t{static_cast<time_t>(lastWriteMs / 1000), 0};
  const timespec times[2] = {t, t};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// The folders and the index, made once: the files first, then the index
// built from them as after a first start.
struct Fixture {
  std::string home, avi, pic, db;
  std::int64_t firstDay = 0;
  double buildSeconds = 0;

  Fixture() {
    char pattern[] = "/tmp/qmr_storage_bench_XXXXXX";
    home = mkdtemp(pattern);
    avi = home + "/AVI";
    pic = home + "/PIC";
    db = home + "/" + EventIndex::kFileName;
    std::filesystem::create_directories(avi);
    std::filesystem::create_directories(pic);
    qmr::SetApplicationFolder(home);
    qmr::LogFile::ResetPath();
    firstDay = qmr::LocalDay(2026, 11, 1).first;
    const std::int64_t month = qmr::LocalDay(2026, 12, 1).first - firstDay;
    for (int i = 0; i < kMotionEvents; ++i) {
      const std::int64_t start = firstDay + month / kMotionEvents * i + 431;
      Touch(avi + "/Motion-" + kCameras[i % 4] + " " + Stamp(start) + ".avi", start + 20000);
    }
    for (int c = 0; c < 2; ++c) {
      for (std::int64_t t = firstDay; t < firstDay + kDays * 86400000LL; t += kSegmentMs) {
        Touch(avi + "/" + qmr::ContinuousSegmentName(kCameras[c], t), t + kSegmentMs);
      }
    }
    const auto begin = std::chrono::steady_clock::now();
    EventIndex index;
    if (!index.Open(db, {avi, pic})) std::fprintf(stderr, "%s\n", index.LastError().c_str());
    buildSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("index built from %lld events' files in %.2f s\n",
                static_cast<long long>(index.EventCount()), buildSeconds);
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};

Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

void BM_OpenIndex(benchmark::State& state) {
  Fixture& f = Data();
  for (auto _ : state) {
    EventIndex index;
    benchmark::DoNotOptimize(index.Open(f.db, {f.avi, f.pic}));
  }
}

void BM_QueryCameraDay(benchmark::State& state) {
  Fixture& f = Data();
  EventIndex index;
  index.Open(f.db, {f.avi, f.pic});
  const auto [from, to] = qmr::LocalDay(2026, 11, 15);
  std::size_t rows = 0;
  for (auto _ : state) rows = index.Query(kCameras[0], from, to).size();
  state.counters["events"] = static_cast<double>(rows);
}

// What the Events window loads when it opens on a day of every camera: the
// query and the list lines and strip spans built from it.
void BM_LoadEventDayAll(benchmark::State& state) {
  Fixture& f = Data();
  EventIndex index;
  index.Open(f.db, {f.avi, f.pic});
  std::size_t lines = 0;
  for (auto _ : state) lines = qmr::LoadEventDay(index, "", 2026, 11, 15, qmr::NowMs()).lines.size();
  state.counters["events"] = static_cast<double>(lines);
}

// Its reference: the same day's rows and files read with plain SQLite.
void BM_SqliteSelectDay(benchmark::State& state) {
  Fixture& f = Data();
  const auto [from, to] = qmr::LocalDay(2026, 11, 15);
  sqlite3* db = nullptr;
  sqlite3_open_v2(f.db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT e.id, e.camera, e.kind, e.start_ms, e.end_ms, e.keep, f.path, f.role "
                     "FROM events e JOIN files f ON f.event_id = e.id "
                     "WHERE e.start_ms < ?2 AND e.end_ms > ?1 ORDER BY e.start_ms",
                     -1, &s, nullptr);
  std::size_t rows = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(s, 1, from);
    sqlite3_bind_int64(s, 2, to);
    rows = 0;
    std::string text;
    while (sqlite3_step(s) == SQLITE_ROW) {
      text.assign(reinterpret_cast<const char*>(sqlite3_column_text(s, 6)));
      benchmark::DoNotOptimize(text.data());
      ++rows;
    }
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  state.counters["rows"] = static_cast<double>(rows);
}

// References: what any use of the database costs at least.
void BM_SqliteOpenCount(benchmark::State& state) {
  Fixture& f = Data();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(f.db.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM events", -1, &s, nullptr);
    sqlite3_step(s);
    benchmark::DoNotOptimize(sqlite3_column_int64(s, 0));
    sqlite3_finalize(s);
    sqlite3_close(db);
  }
}

void BM_ReadDbFile(benchmark::State& state) {
  Fixture& f = Data();
  std::string buffer;
  for (auto _ : state) {
    std::ifstream in(f.db, std::ios::binary);
    buffer.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}

BENCHMARK(BM_OpenIndex)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_QueryCameraDay)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_LoadEventDayAll)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SqliteSelectDay)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_SqliteOpenCount)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_ReadDbFile)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations <= 0) continue;
      const std::string name = run.benchmark_name();
      const std::string key = name.substr(0, name.find('/'));
      // Seconds per iteration, whatever the unit shown.
      const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      const auto it = real.find(key);
      if (it == real.end() || seconds < it->second) real[key] = seconds;
    }
  }
  std::map<std::string, double> real;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Data();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto figure = [&](const char* key) {
    const auto it = reporter.real.find(key);
    return it == reporter.real.end() ? -1.0 : it->second;
  };
  const double open = figure("BM_OpenIndex"), query = figure("BM_QueryCameraDay");
  const double count = figure("BM_SqliteOpenCount"), read = figure("BM_ReadDbFile");
  if (open > 0 && count > 0 && read > 0) {
    std::printf(
        "open index / plain SQLite open and count = %.1f; / reading the file = %.1f "
        "(open %.1f ms, target well under 1000 ms)\n",
        open / count, open / read, open * 1000);
  }
  if (query > 0 && count > 0) {
    std::printf("one camera's day / plain SQLite open and count = %.2f (%.2f ms)\n", query / count,
                query * 1000);
  }
  const double load = figure("BM_LoadEventDayAll"), select = figure("BM_SqliteSelectDay");
  if (load > 0 && select > 0 && open > 0) {
    std::printf("Events window's day load / plain SQLite select of the day = %.2f (%.2f ms); "
                "open + load = %.1f ms, target under 1000 ms\n",
                load / select, load * 1000, (open + load) * 1000);
  }
  benchmark::Shutdown();
  return 0;
}
