/*
 * Keeps JPEG thumbnails of video files in a folder and makes the missing ones on one worker
 * thread. Request queues a key and source at the front, so the newest request is served first; Run
 * takes each one off with the lock released, gets its picture through Picture and passes the
 * result to the ready_ callback on the worker thread. Picture reuses a cached JPEG when its name
 * still matches, otherwise decodes the file's first picture and stores it. The queue, the quit
 * flag and both counters are shared under mutex_.
 */
#include "capture/thumbnail_cache.h"

#include <sys/stat.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace qmr {

namespace {

struct TjCloser {
  void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjCloser>;

// Decodes the whole file into packed RGB rows of w * 3 bytes; a missing or empty file or an
// unreadable header gives false.
bool ReadJpeg(const std::string& path, PlayerFrame* out) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (data.empty()) return false;
  TjHandle tj(tjInitDecompress());
  int w = 0, h = 0, sub = 0, space = 0;
  if (!tj || tjDecompressHeader3(tj.get(), data.data(), data.size(), &w, &h, &sub, &space) != 0) {
    return false;
  }
  out->width = w;
  out->height = h;
  out->rgb.resize(static_cast<std::size_t>(w) * h * 3);
  return tjDecompress2(tj.get(), data.data(), data.size(), out->rgb.data(), w, w * 3, h, TJPF_RGB,
                       0) == 0;
}

bool WriteJpeg(const std::string& path, const PlayerFrame& frame) {
  TjHandle tj(tjInitCompress());
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // Quality 80 with 4:2:0 chroma subsampling; tjFree below is also reached when compression fails.
  if (!tj || tjCompress2(tj.get(), frame.rgb.data(), frame.width, frame.width * 3, frame.height,
                         TJPF_RGB, &jpeg, &size, TJSAMP_420, 80, 0) != 0) {
    tjFree(jpeg);
    return false;
  }
  // Written aside and renamed, so that a reader never finds half a file.
  const std::string part = path + ".part";
  bool ok = false;
  {
    std::ofstream outFile(part, std::ios::binary | std::ios::trunc);
    outFile.write(reinterpret_cast<const char*>(jpeg), static_cast<std::streamsize>(size));
    ok = static_cast<bool>(outFile);
  }
  tjFree(jpeg);
  std::error_code ec;
  if (ok) std::filesystem::rename(part, path, ec);
  // A failed write or rename removes the partial file so that none is left behind in the folder.
  if (!ok || ec) std::filesystem::remove(part, ec);
  return ok && !ec;
}

}  // namespace

ThumbnailCache::ThumbnailCache(std::string folder, int width, int height, Ready ready)
    : folder_(std::move(folder)), width_(width), height_(height), ready_(std::move(ready)) {
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  thread_ = std::thread([this] { Run(); });
}

ThumbnailCache::~ThumbnailCache() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the lock so that Run cannot test quit_ and then wait after the notify below has
    // already happened.
    quit_ = true;
  }
  wake_.notify_all();
  // Waits for a thumbnail in progress to finish, including its ready_ call.
  thread_.join();
}

void ThumbnailCache::Request(std::int64_t key, const std::string& source) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A repeated key replaces its earlier entry, moving it to the front with the newest source.
    std::erase_if(queue_, [&](const auto& q) { return q.first == key; });
    queue_.emplace_front(key, source);
  }
  wake_.notify_all();
}

void ThumbnailCache::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Drops only waiting requests; one that Run has already taken still completes and calls ready_.
  queue_.clear();
}

int ThumbnailCache::Made() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return made_;
}

int ThumbnailCache::FromCache() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fromCache_;
}

std::string ThumbnailCache::CacheFile(const std::string& source) const {
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return "";
  // File size and modification time, down to nanoseconds, are part of the hash, so a rewritten
  // recording gets a new name and its old thumbnail is no longer found.
  const std::size_t h = std::hash<std::string>{}(source + "|" + std::to_string(st.st_size) + "|" +
                                                 std::to_string(st.st_mtim.tv_sec) + "." +
                                                 std::to_string(st.st_mtim.tv_nsec));
  char name[40];
  // The size in the name keeps thumbnails of different sizes apart, for example "-160x90.jpg"
  // against "-320x180.jpg".
  std::snprintf(name, sizeof name, "%016zx-%dx%d.jpg", h, width_, height_);
  return folder_ + "/" + name;
}

bool ThumbnailCache::Picture(const std::string& source, PlayerFrame* picture, std::string* error) {
  const std::string cached = CacheFile(source);
  if (cached.empty()) {
    *error = source + " is missing";
    return false;
  }
  if (ReadJpeg(cached, picture)) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++fromCache_;
    return true;
  }
  if (!DecodeFirstPicture(source, width_, height_, picture, error)) return false;
  // A recording still being written may not decode yet: only good pictures
  // are kept.
  WriteJpeg(cached, *picture);
  std::lock_guard<std::mutex> lock(mutex_);
  ++made_;
  return true;
}

void ThumbnailCache::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!quit_) {
    if (queue_.empty()) {
      wake_.wait(lock);
      continue;
    }
    const auto [key, source] = queue_.front();
    queue_.pop_front();
    // Unlocked while decoding so that Request and Clear do not wait for a slow file.
    lock.unlock();
    PlayerFrame picture;
    std::string error;
    // On failure ready_ receives an empty frame together with the error text.
    if (!Picture(source, &picture, &error)) picture = PlayerFrame{};
    if (ready_) ready_(key, picture, error);
    lock.lock();
  }
}

}  // namespace qmr
