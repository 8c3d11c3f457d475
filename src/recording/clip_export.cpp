/*
 * Copies a time range of a recording into a new file without re-encoding, choosing the output
 * container from the target's name. The best video stream is required and audio streams come along
 * when the container accepts them; other streams are dropped through the index map. Reading starts
 * at the key frame at or before the start. Video packets are held from the last such key frame
 * until one reaches the start, then written with timestamps shifted so the first written video dts
 * becomes 0. Copying stops at the first video packet at or after the end, and the result reports
 * the range actually copied, which may begin before the asked start.
 */
#include "recording/clip_export.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <memory>
#include <vector>

namespace qmr {

namespace {

std::string AvText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The output's I/O handle is closed only when the format owns a file (no AVFMT_NOFILE), then the
// context is freed, so an early return never leaks.
struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputCloser {
  void operator()(AVFormatContext* c) const {
    if (c->pb != nullptr && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
    avformat_free_context(c);
  }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFreer>;

// Rescales a timestamp from a stream time base to milliseconds, e.g. 50 in 1/25 gives 2000.
std::int64_t ToMs(std::int64_t ts, AVRational tb) { return av_rescale_q(ts, tb, AVRational{1, 1000}); }

ClipResult Fail(ClipResult r, const std::string& text) {
  r.ok = false;
  r.message = text;
  return r;
}

}  // namespace

ClipResult ExportClip(const std::string& source, const std::string& target, std::int64_t fromMs,
                      std::int64_t toMs) {
  ClipResult result;
  if (toMs <= fromMs) return Fail(result, "the clip's end is not after its start");
  // Comparing names only catches the plain case; another path to the same file is not detected.
  if (source == target) return Fail(result, "the clip cannot replace its recording");
  AVFormatContext* rawIn = nullptr;
  int rc = avformat_open_input(&rawIn, source.c_str(), nullptr, nullptr);
  if (rc < 0) return Fail(result, "cannot open " + source + ": " + AvText(rc));
  std::unique_ptr<AVFormatContext, InputCloser> in(rawIn);
  rc = avformat_find_stream_info(in.get(), nullptr);
  if (rc < 0) return Fail(result, "cannot read " + source + ": " + AvText(rc));
  const int video = av_find_best_stream(in.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) return Fail(result, source + " holds no video");

  AVFormatContext* rawOut = nullptr;
  // The container is guessed from the target's file name extension; an unknown extension fails
  // here.
  rc = avformat_alloc_output_context2(&rawOut, nullptr, nullptr, target.c_str());
  if (rc < 0 || rawOut == nullptr) {
    return Fail(result, "no container for " + target + " (use .avi, .mkv or .mp4)");
  }
  std::unique_ptr<AVFormatContext, OutputCloser> out(rawOut);
  // Input stream -> output stream; -1 for streams left out (the stamp text,
  // which the containers cannot all carry).
  std::vector<int> map(in->nb_streams, -1);
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    AVStream* s = in->streams[i];
    const AVMediaType type = s->codecpar->codec_type;
    // Only the chosen video stream and audio streams are considered; the rest keep -1 in map.
    if (static_cast<int>(i) != video && type != AVMEDIA_TYPE_AUDIO) continue;
    // Only a result of exactly 1 counts as supported; a missing video codec aborts, an unsupported
    // audio stream is just left out.
    if (avformat_query_codec(out->oformat, s->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
      if (static_cast<int>(i) == video) {
        return Fail(result, "the video of " + source + " cannot be copied into " + target);
      }
      continue;
    }
    AVStream* o = avformat_new_stream(out.get(), nullptr);
    if (o == nullptr || avcodec_parameters_copy(o->codecpar, s->codecpar) < 0) {
      return Fail(result, "out of memory");
    }
    // Tag 0 lets the output muxer choose its own codec tag instead of the source container's.
    o->codecpar->codec_tag = 0;
    o->time_base = s->time_base;
    o->avg_frame_rate = s->avg_frame_rate;
    o->r_frame_rate = s->r_frame_rate;
    map[i] = o->index;
  }

  AVStream* vin = in->streams[video];
  const std::int64_t start = vin->start_time != AV_NOPTS_VALUE ? vin->start_time : 0;
  // Example: time base 1/25, start 0, fromMs 2000 gives fromTs 50.
  const std::int64_t fromTs = start + av_rescale_q(fromMs, AVRational{1, 1000}, vin->time_base);
  const std::int64_t toTs = start + av_rescale_q(toMs, AVRational{1, 1000}, vin->time_base);
  if (av_seek_frame(in.get(), video, fromTs, AVSEEK_FLAG_BACKWARD) < 0) {
    // A file without an index (cut off) is read from its start.
    av_seek_frame(in.get(), video, 0, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_BYTE);
  }

  if (!(out->oformat->flags & AVFMT_NOFILE)) {
    rc = avio_open(&out->pb, target.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) return Fail(result, "cannot create " + target + ": " + AvText(rc));
  }
  // Closes the output and deletes the partly written target, so a failure leaves no broken file.
  auto failAndRemove = [&](const std::string& text) {
    if (out->pb != nullptr) avio_closep(&out->pb);
    std::remove(target.c_str());
    return Fail(result, text);
  };
  rc = avformat_write_header(out.get(), nullptr);
  if (rc < 0) return failAndRemove("cannot write " + target + ": " + AvText(rc));

  // The packets from the last key frame at or before the start, held until
  // the start is reached.
  std::vector<Packet> held;
  bool started = false;
  std::int64_t offsetTs = 0;  // first written video dts, in the video's time base
  std::int64_t firstPts = 0, endPts = 0;
  Packet packet(av_packet_alloc());
  if (!packet) return failAndRemove("out of memory");

  // Subtracts offsetTs, converted into the packet's own stream time base, so all streams share the
  // shifted clock; packets that would go negative are dropped and count as written.
  auto write = [&](AVPacket* p) -> bool {
    AVStream* is = in->streams[p->stream_index];
    AVStream* os = out->streams[map[p->stream_index]];
    const std::int64_t offset = av_rescale_q(offsetTs, vin->time_base, is->time_base);
    if (p->pts != AV_NOPTS_VALUE) p->pts -= offset;
    if (p->dts != AV_NOPTS_VALUE) p->dts -= offset;
    if ((p->dts != AV_NOPTS_VALUE && p->dts < 0) || (p->pts != AV_NOPTS_VALUE && p->pts < 0)) {
      av_packet_unref(p);
      return true;  // sound from before the first picture
    }
    av_packet_rescale_ts(p, is->time_base, os->time_base);
    p->stream_index = os->index;
    p->pos = -1;
    return av_interleaved_write_frame(out.get(), p) >= 0;
  };
  // Writes every held packet; offsetTs comes from the first held packet, a key frame. With key
  // frames at 30 and 60 and fromTs 50, frames 30..50 are written and frame 30 gets dts 0.
  auto begin = [&]() -> bool {
    started = true;
    const AVPacket* first = held.front().get();
    firstPts = first->pts != AV_NOPTS_VALUE ? first->pts : first->dts;
    offsetTs = first->dts != AV_NOPTS_VALUE ? first->dts : firstPts;
    for (Packet& p : held) {
      endPts = std::max(endPts, p->pts + std::max<std::int64_t>(p->duration, 1));
      ++result.frames;
      if (!write(p.get())) return false;
    }
    held.clear();
    return true;
  };

  bool ended = false;
  while (!ended && av_read_frame(in.get(), packet.get()) >= 0) {
    const int si = packet->stream_index;
    if (map[si] < 0 || packet->size == 0) {
      av_packet_unref(packet.get());
      continue;
    }
    // Audio before the video has started is dropped rather than held.
    if (si != video) {
      if (started && !write(packet.get())) return failAndRemove("cannot write " + target);
      av_packet_unref(packet.get());
      continue;
    }
    if (packet->pts == AV_NOPTS_VALUE) packet->pts = packet->dts;
    const bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    if (started) {
      // A video pts at or past toTs ends the copy, so the end is exclusive.
      if (packet->pts >= toTs) {
        ended = true;
      } else {
        endPts = std::max(endPts, packet->pts + std::max<std::int64_t>(packet->duration, 1));
        ++result.frames;
        if (!write(packet.get())) return failAndRemove("cannot write " + target);
      }
      av_packet_unref(packet.get());
      continue;
    }
    // The range fell between the held frames and this one: the held frames are the only pictures
    // covering it, so they are written before stopping.
    if (packet->pts >= toTs && !held.empty()) {
      if (!begin()) return failAndRemove("cannot write " + target);
      ended = true;
      av_packet_unref(packet.get());
      continue;
    }
    // A key frame at or before the start makes the earlier held frames useless, so the run
    // restarts from it.
    if (key && packet->pts <= fromTs) held.clear();
    // Non-key frames are kept only after a key frame, so the clip always opens decodable.
    if (key || !held.empty()) {
      Packet copy(av_packet_alloc());
      av_packet_move_ref(copy.get(), packet.get());
      held.push_back(std::move(copy));
      // The first held packet reaching the start triggers writing; a key frame after fromTs with
      // nothing held starts the clip at once.
      if (held.back()->pts >= fromTs && !begin()) return failAndRemove("cannot write " + target);
    }
    av_packet_unref(packet.get());
  }
  // The file ended inside the last frames held: they reach into the range.
  if (!started && !held.empty() &&
      held.back()->pts + std::max<std::int64_t>(held.back()->duration, 1) > fromTs && !begin()) {
    return failAndRemove("cannot write " + target);
  }
  if (!started) return failAndRemove("the recording holds no picture from that time on");
  rc = av_write_trailer(out.get());
  if (rc < 0) return failAndRemove("cannot finish " + target + ": " + AvText(rc));
  result.ok = true;
  // Reported times are relative to the stream's start, from the first written frame to the end of
  // the last.
  result.fromMs = ToMs(firstPts - start, vin->time_base);
  result.toMs = ToMs(endPts - start, vin->time_base);
  char text[160];
  std::snprintf(text, sizeof text, "%lld frames copied, %.3f s to %.3f s of the recording",
                static_cast<long long>(result.frames), result.fromMs / 1000.0, result.toMs / 1000.0);
  result.message = text;
  return result;
}

}  // namespace qmr
