/*
 * Plays recordings. RecordingPlayer opens one file with FFmpeg, decodes its video frame by frame
 * into RGB24 scaled to fit a maximum size, and attaches each frame's stamp text from the file's
 * subtitle stream. PlaybackSession plays a list of PlaybackItems laid on a wall-clock timeline on
 * its own thread. Its public calls queue commands under mutex_ and wake that thread; Run handles
 * the commands first, then shows the held frame when it falls due on a steady clock anchored at
 * the last seek, play or speed change.
 */
#include "capture/recording_player.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <chrono>
#include <cstring>

namespace qmr {

namespace {

std::string AvText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Milliseconds of ts in the time base tb.
std::int64_t ToMs(std::int64_t ts, AVRational tb) {
  // Rounds to the nearest millisecond; PASS_MINMAX lets INT64_MIN and INT64_MAX through unscaled.
  // 90000 ticks in a 1/90000 time base give 1000 ms.
  return av_rescale_q_rnd(ts, tb, AVRational{1, 1000},
                          static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

}  // namespace

// Owns every FFmpeg object of one open file. Open builds it locally and moves it into av_ only on
// success, so a failed Open frees a partial one here.
struct RecordingPlayer::Av {
  AVFormatContext* format = nullptr;
  AVCodecContext* decoder = nullptr;
  SwsContext* scaler = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  int video = -1;
  int text = -1;
  std::int64_t lastVideoMs = INT64_MIN;  // time of the video packet read last
  std::int64_t startPts = 0;
  bool flushed = false;  // the decoder was told the input ended
  // Packets read ahead while looking for a frame's stamp text.
  std::deque<AVPacket*> ahead;
  // A frame decoded past the seek target: the next one Next() gives.
  bool havePending = false;
  PlayerFrame pending;

  ~Av() {
    for (AVPacket* p : ahead) av_packet_free(&p);
    av_packet_free(&packet);
    av_frame_free(&frame);
    sws_freeContext(scaler);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
  }
};

RecordingPlayer::RecordingPlayer() = default;
RecordingPlayer::~RecordingPlayer() = default;

// Negative sizes become 0, and Convert scales only when both limits are above 0.
void RecordingPlayer::SetMaxSize(int width, int height) {
  maxWidth_ = std::max(0, width);
  maxHeight_ = std::max(0, height);
}

bool RecordingPlayer::IsOpen() const { return av_ != nullptr; }
int RecordingPlayer::Width() const { return av_ ? av_->decoder->width : 0; }
int RecordingPlayer::Height() const { return av_ ? av_->decoder->height : 0; }

void RecordingPlayer::Close() {
  av_.reset();
  path_.clear();
  stamps_.clear();
  durationMs_ = -1;
  frameRate_ = 0;
  atEnd_ = false;
}

bool RecordingPlayer::Open(const std::string& path) {
  Close();
  error_.clear();
  auto av = std::make_unique<Av>();
  int rc = avformat_open_input(&av->format, path.c_str(), nullptr, nullptr);
  if (rc < 0) {
    error_ = "cannot open " + path + ": " + AvText(rc);
    return false;
  }
  rc = avformat_find_stream_info(av->format, nullptr);
  if (rc < 0) {
    error_ = "cannot read " + path + ": " + AvText(rc);
    return false;
  }
  const AVCodec* codec = nullptr;
  av->video = av_find_best_stream(av->format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  if (av->video < 0 || codec == nullptr) {
    error_ = path + " holds no video this program can decode";
    return false;
  }
  for (unsigned i = 0; i < av->format->nb_streams; ++i) {
    AVStream* s = av->format->streams[i];
    if (static_cast<int>(i) == av->video) continue;
    // The program's AVI files carry one text stream of frame stamps.
    if (av->text < 0 && s->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE) {
      av->text = static_cast<int>(i);
    } else {
      s->discard = AVDISCARD_ALL;
    }
  }
  AVStream* stream = av->format->streams[av->video];
  av->decoder = avcodec_alloc_context3(codec);
  av->frame = av_frame_alloc();
  av->packet = av_packet_alloc();
  if (av->decoder == nullptr || av->frame == nullptr || av->packet == nullptr) {
    error_ = "out of memory";
    return false;
  }
  avcodec_parameters_to_context(av->decoder, stream->codecpar);
  av->decoder->thread_count = 1;
  rc = avcodec_open2(av->decoder, codec, nullptr);
  if (rc < 0) {
    error_ = "cannot decode " + path + ": " + AvText(rc);
    return false;
  }
  // Positions are counted from the stream's start time, or from 0 when it has none.
  av->startPts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
    durationMs_ = ToMs(stream->duration, stream->time_base);
  } else if (av->format->duration != AV_NOPTS_VALUE && av->format->duration > 0) {
    // The container's duration is in microseconds: 12000000 gives 12000 ms.
    durationMs_ = av->format->duration / 1000;
  }
  const AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
  frameRate_ = rate.den > 0 ? av_q2d(rate) : 0;
  av_ = std::move(av);
  path_ = path;
  return true;
}

// Returns 1 with a video packet left in out, 0 when the packet was used up or skipped, and -1 at
// the end or on an error. error_ is set only for errors other than end of file.
int RecordingPlayer::ReadFromFile(void* out) {
  auto* packet = static_cast<AVPacket*>(out);
  const int rc = av_read_frame(av_->format, packet);
  if (rc < 0) {
    if (rc != AVERROR_EOF) error_ = path_ + " breaks off: " + AvText(rc);
    return -1;
  }
  if (packet->stream_index == av_->text) {
    // The program writes each frame's stamp right after the frame: it
    // belongs to the video packet read last. (The text stream's own times
    // are not to be trusted after a seek: its empty samples are not all
    // counted.)
    if (av_->lastVideoMs != INT64_MIN && packet->size > 0 && packet->data[0] != 0) {
      const char* text = reinterpret_cast<const char*>(packet->data);
      // strnlen stops at the packet's end when the text has no terminating zero. The key is
      // lastVideoMs, which StampNear must match exactly.
      stamps_[av_->lastVideoMs] =
          std::string(text, strnlen(text, static_cast<std::size_t>(packet->size)));
      // Only the stamps near where the reading is are needed.
      if (stamps_.size() > 4096) stamps_.erase(stamps_.begin());
    }
    av_packet_unref(packet);
    return 0;
  }
  // Empty chunks mean "the picture stays": nothing to decode.
  if (packet->stream_index != av_->video || packet->size == 0) {
    av_packet_unref(packet);
    return 0;
  }
  AVStream* stream = av_->format->streams[av_->video];
  const std::int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
  av_->lastVideoMs = ts == AV_NOPTS_VALUE ? INT64_MIN : ToMs(ts - av_->startPts, stream->time_base);
  return 1;
}

// Packets read ahead by LookAheadForStamp come first, so the decoder still gets them in file
// order.
bool RecordingPlayer::ReadPacket(void* out) {
  auto* packet = static_cast<AVPacket*>(out);
  if (!av_->ahead.empty()) {
    AVPacket* p = av_->ahead.front();
    av_->ahead.pop_front();
    av_packet_move_ref(packet, p);
    av_packet_free(&p);
    return true;
  }
  for (;;) {
    const int r = ReadFromFile(packet);
    if (r < 0) return false;
    if (r > 0) return true;
  }
}

// Reads up to 16 packets and queues the video ones in ahead. It stops early at the end of the file
// or once the wanted stamp has arrived.
void RecordingPlayer::LookAheadForStamp(std::int64_t ms) {
  // The stamp comes just after its frame; a few packets on is enough.
  for (int i = 0; i < 16; ++i) {
    AVPacket* p = av_packet_alloc();
    if (p == nullptr) return;
    const std::string error = error_;
    const int r = ReadFromFile(p);
    error_ = error;  // a break found here is reported when playback gets there
    if (r <= 0) {
      av_packet_free(&p);
      if (r < 0) return;
      if (stamps_.count(ms) != 0) return;
      continue;
    }
    av_->ahead.push_back(p);
  }
}

// Empty when the file has no text stream or no stamp sits at exactly ms.
std::string RecordingPlayer::StampNear(std::int64_t ms) {
  if (av_->text < 0) return "";
  const auto find = [&]() -> const std::string* {
    auto it = stamps_.find(ms);
    return it != stamps_.end() ? &it->second : nullptr;
  };
  if (const std::string* s = find()) return *s;
  LookAheadForStamp(ms);
  if (const std::string* s = find()) return *s;
  return "";
}

// Keeps the aspect ratio and makes both sides even and at least 2: 2000x1000 within 1000x1000
// gives a scale of 0.5 and 1000x500.
void RecordingPlayer::Convert(void* in, PlayerFrame* out) {
  auto* frame = static_cast<AVFrame*>(in);
  int w = frame->width, h = frame->height;
  if (maxWidth_ > 0 && maxHeight_ > 0 && (w > maxWidth_ || h > maxHeight_)) {
    const double scale = std::min(static_cast<double>(maxWidth_) / w,
                                  static_cast<double>(maxHeight_) / h);
    w = std::max(2, static_cast<int>(w * scale) & ~1);
    h = std::max(2, static_cast<int>(h * scale) & ~1);
  }
  av_->scaler = sws_getCachedContext(av_->scaler, frame->width, frame->height,
                                     static_cast<AVPixelFormat>(frame->format), w, h,
                                     AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
  out->width = w;
  out->height = h;
  // Zeroed first, so a failed scaler yields a black frame of the right size.
  out->rgb.assign(static_cast<std::size_t>(w) * h * 3, 0);
  if (av_->scaler != nullptr) {
    std::uint8_t* planes[4] = {out->rgb.data(), nullptr, nullptr, nullptr};
    int strides[4] = {w * 3, 0, 0, 0};
    sws_scale(av_->scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
  }
  out->keyFrame = frame->key_frame != 0;
  AVStream* stream = av_->format->streams[av_->video];
  const std::int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp
                                                                           : frame->pts;
  out->posMs = pts == AV_NOPTS_VALUE ? 0 : ToMs(pts - av_->startPts, stream->time_base);
  out->stamp = StampNear(out->posMs);
}

// Pulls frames and feeds packets until a frame comes out. EAGAIN asks for input; when the packets
// run out, a null packet drains the decoder once, and flushed prevents a second drain. Any other
// result ends playback with atEnd_ set.
bool RecordingPlayer::Decode(PlayerFrame* out) {
  for (;;) {
    const int rc = avcodec_receive_frame(av_->decoder, av_->frame);
    if (rc == 0) {
      Convert(av_->frame, out);
      av_frame_unref(av_->frame);
      return true;
    }
    if (rc == AVERROR_EOF || (rc != AVERROR(EAGAIN))) {
      atEnd_ = true;
      return false;
    }
    if (av_->flushed) {
      atEnd_ = true;
      return false;
    }
    if (!ReadPacket(av_->packet)) {
      av_->flushed = true;
      avcodec_send_packet(av_->decoder, nullptr);
      continue;
    }
    // A damaged packet is left out; the frames around it still play.
    avcodec_send_packet(av_->decoder, av_->packet);
    av_packet_unref(av_->packet);
  }
}

bool RecordingPlayer::Next(PlayerFrame* frame) {
  if (!av_) {
    if (error_.empty()) error_ = "no file open";
    return false;
  }
  // A frame that SeekTo decoded past its target comes first, so playing on from a seek skips
  // nothing.
  if (av_->havePending) {
    av_->havePending = false;
    *frame = std::move(av_->pending);
    return true;
  }
  return Decode(frame);
}

// Seeks back to a key frame and decodes forward, keeping the last frame not past the target and
// parking the next one as pending. Frames at 0, 40 and 80 ms with a target of 50 give 40, with 80
// pending. If the first frame already lies past the target, that frame is returned.
bool RecordingPlayer::SeekTo(std::int64_t posMs, PlayerFrame* frame) {
  if (!av_) {
    if (error_.empty()) error_ = "no file open";
    return false;
  }
  AVStream* stream = av_->format->streams[av_->video];
  const std::int64_t target = std::max<std::int64_t>(0, posMs);
  // Rounded down, so that a time between two frames seeks to the first.
  const std::int64_t ts = av_->startPts + av_rescale_q_rnd(target, AVRational{1, 1000},
                                                           stream->time_base, AV_ROUND_DOWN);
  for (AVPacket* p : av_->ahead) av_packet_free(&p);
  av_->ahead.clear();
  av_->havePending = false;
  // At a 1/30 time base a 50 ms target is 1.5 ticks, rounded down to tick 1.
  int rc = av_seek_frame(av_->format, av_->video, ts, AVSEEK_FLAG_BACKWARD);
  if (rc < 0) {
    // No index to seek with (a file cut off): read from the start.
    const std::string path = path_;
    const int w = maxWidth_, h = maxHeight_;
    // Reopening restarts reading at the file's start, and the loop below decodes forward from
    // there.
    if (!Open(path)) return false;
    SetMaxSize(w, h);
  }
  avcodec_flush_buffers(av_->decoder);
  av_->flushed = false;
  atEnd_ = false;
  error_.clear();
  PlayerFrame best, next;
  bool have = false;
  while (Decode(&next)) {
    if (next.posMs <= target || !have) {
      const bool past = next.posMs > target;
      best = std::move(next);
      have = true;
      if (past) break;  // the target lies before the first frame
      continue;
    }
    av_->pending = std::move(next);
    av_->havePending = true;
    break;
  }
  if (!have) {
    if (error_.empty()) error_ = path_ + " has no picture at that time";
    return false;
  }
  atEnd_ = false;
  *frame = std::move(best);
  return true;
}

bool DecodeFirstPicture(const std::string& path, int maxWidth, int maxHeight, PlayerFrame* frame,
                        std::string* error) {
  RecordingPlayer player;
  player.SetMaxSize(maxWidth, maxHeight);
  if (!player.Open(path) || !player.Next(frame)) {
    if (error != nullptr) {
      *error = player.Error().empty() ? path + " holds no picture" : player.Error();
    }
    return false;
  }
  return true;
}

// --- PlaybackSession ---------------------------------------------------------

PlaybackSession::PlaybackSession(FrameSink frames, ProblemSink problems)
    : frames_(std::move(frames)), problems_(std::move(problems)) {
  thread_ = std::thread([this] { Run(); });
}

// quit_ is set under the lock so Run cannot miss the wake between checking and waiting.
PlaybackSession::~PlaybackSession() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void PlaybackSession::SetMaxSize(int width, int height) {
  std::lock_guard<std::mutex> lock(mutex_);
  maxWidth_ = width;
  maxHeight_ = height;
}

// Queued commands are dropped with the old list and playback stops; Run takes in the new list on
// its next pass.
void PlaybackSession::SetItems(std::vector<PlaybackItem> items) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    items_ = std::move(items);
    itemsChanged_ = true;
    commands_.clear();
    playing_ = false;
  }
  wake_.notify_all();
}

// A non-negative wallMs is a seek; -2, queued by Play and SetSpeed, only restarts the clock.
// Dropping older kSeek entries drops such markers too, and a seek restarts the clock anyway.
void PlaybackSession::SeekTo(std::int64_t wallMs) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the last seek of a drag matters.
    std::erase_if(commands_, [](const auto& c) { return c.first == Command::kSeek; });
    commands_.emplace_back(Command::kSeek, wallMs);
  }
  wake_.notify_all();
}

// The marker makes the clock restart at the held frame instead of catching up on the time spent
// paused.
void PlaybackSession::Play() {
  playing_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.emplace_back(Command::kSeek, -2);  // re-anchor the clock
  }
  wake_.notify_all();
}

// No command is needed: Run's wait ends as soon as playing_ is false.
void PlaybackSession::Pause() {
  playing_ = false;
  wake_.notify_all();
}

void PlaybackSession::Step() {
  playing_ = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.emplace_back(Command::kStep, 0);
  }
  wake_.notify_all();
}

void PlaybackSession::SetSpeed(int speed) {
  // The marker makes the new rate count from now, not from the old anchor.
  speed_ = std::clamp(speed, 1, 16);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.emplace_back(Command::kSeek, -2);
  }
  wake_.notify_all();
}

// Runs on the session thread. current_ takes index even when it is past the end or the file fails
// to open. The size limit is read under the lock because SetMaxSize writes it from other threads.
bool PlaybackSession::OpenItem(std::size_t index) {
  player_.Close();
  current_ = index;
  if (index >= playing_items_.size()) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    player_.SetMaxSize(maxWidth_, maxHeight_);
  }
  if (!player_.Open(playing_items_[index].path)) {
    if (problems_) problems_(player_.Error());
    return false;
  }
  return true;
}

void PlaybackSession::Show(const PlayerFrame& frame) {
  // An item starting at 1000000 with a frame at 2500 ms gives a wall time of 1002500.
  const std::int64_t wall = playing_items_[current_].startMs + frame.posMs;
  position_ = wall;
  if (frames_) frames_(frame, wall);
}

void PlaybackSession::Run() {
  using Clock = std::chrono::steady_clock;
  // mutex_ is held only while shared state is read; it is released around decoding and the sinks
  // so callers are not blocked.
  std::unique_lock<std::mutex> lock(mutex_);
  PlayerFrame held;
  bool haveHeld = false;
  std::int64_t anchorWall = -1;
  Clock::time_point anchorSteady;
  std::int64_t lastWall = -1;
  // The next frame in play order, opening the next files as files end.
  auto nextFrame = [&](PlayerFrame* f) -> bool {
    // A file that ends with an error is reported, and one that fails to open was already reported
    // by OpenItem. Either way the next file is tried, and after the last one current_ points past
    // the end.
    while (current_ < playing_items_.size()) {
      if (player_.IsOpen() && player_.Next(f)) return true;
      if (player_.IsOpen() && !player_.Error().empty() && problems_) problems_(player_.Error());
      if (current_ + 1 >= playing_items_.size()) {
        player_.Close();
        current_ = playing_items_.size();
        return false;
      }
      OpenItem(current_ + 1);
    }
    return false;
  };
  while (!quit_) {
    if (itemsChanged_) {
      playing_items_ = items_;
      itemsChanged_ = false;
      player_.Close();
      current_ = playing_items_.size();
      haveHeld = false;
      position_ = -1;
    }
    if (!commands_.empty()) {
      const auto [command, value] = commands_.front();
      commands_.pop_front();
      lock.unlock();
      if (command == Command::kSeek && value >= 0 && !playing_items_.empty()) {
        // The file that covers the time, else the first that starts after it.
        std::size_t pick = playing_items_.size() - 1;
        // Take A from 0 to 60000 and B from 120000 with endMs -1, and a seek to 90000. A ends
        // before 90000 and B ends at INT64_MAX, so B is picked, and SeekTo gets -30000, clamped to
        // 0. A time past every end picks the last item.
        for (std::size_t i = 0; i < playing_items_.size(); ++i) {
          const PlaybackItem& it = playing_items_[i];
          const std::int64_t end =
              it.endMs >= 0 ? it.endMs
                            : (i + 1 < playing_items_.size() ? playing_items_[i + 1].startMs
                                                             : INT64_MAX);
          if (value < end) {
            pick = i;
            break;
          }
        }
        if (pick != current_ || !player_.IsOpen()) OpenItem(pick);
        PlayerFrame f;
        haveHeld = false;
        if (player_.IsOpen() &&
            player_.SeekTo(value - playing_items_[pick].startMs, &f)) {
          Show(f);
        } else if (player_.IsOpen() && problems_) {
          problems_(player_.Error());
        }
        // Whether or not the seek worked, the next played frame restarts the clock.
        anchorWall = -1;
      } else if (command == Command::kSeek) {
        anchorWall = -1;  // play, or a new speed: the clock starts again here
      } else if (command == Command::kStep) {
        PlayerFrame f;
        // A frame already decoded for playback is shown first, so stepping does not skip it. Past
        // the end of the list, a step starts again at the first item.
        if (haveHeld) {
          haveHeld = false;
          Show(held);
        } else if (current_ >= playing_items_.size() && !playing_items_.empty()) {
          if (OpenItem(0) && nextFrame(&f)) Show(f);
        } else if (nextFrame(&f)) {
          Show(f);
        }
      }
      lock.lock();
      continue;
    }
    if (!playing_ || playing_items_.empty()) {
      wake_.wait(lock);
      continue;
    }
    lock.unlock();
    if (!haveHeld) {
      // The first item is opened only for a list nothing has been shown from yet; after the end,
      // playback stops instead of starting over.
      if (current_ >= playing_items_.size() && position_.load() < 0) OpenItem(0);
      haveHeld = nextFrame(&held);
      if (!haveHeld) {
        playing_ = false;  // the end of the list
        lock.lock();
        continue;
      }
    }
    const std::int64_t wall = playing_items_[current_].startMs + held.posMs;
    // A gap between recordings (or a clock set back) is not waited through.
    if (anchorWall < 0 || wall < lastWall || wall - lastWall > 2000) {
      anchorWall = wall;
      anchorSteady = Clock::now();
    }
    // At speed 4, a frame 2000 ms after the anchor is due 500 ms after it on the steady clock.
    const auto due = anchorSteady + std::chrono::milliseconds((wall - anchorWall) / speed_.load());
    lock.lock();
    // True means a command, a list change, a pause or quit came first. The held frame stays for
    // later unless a seek, a step or a new list uses or drops it.
    if (wake_.wait_until(lock, due, [&] {
          return quit_ || !commands_.empty() || itemsChanged_ || !playing_;
        })) {
      continue;  // the held frame is shown later, or dropped by a seek
    }
    lock.unlock();
    lastWall = wall;
    haveHeld = false;
    Show(held);
    lock.lock();
  }
}

}  // namespace qmr
