// The Events window over a prepared folder: the list and the strip show the
// day's events, thumbnails come, playback shows a frame's stored stamp, keep,
// delete and export go through the index, and a damaged file or an index
// that cannot be read leave the window open saying so. A screenshot of the
// window is written to the build folder (events_window.png).
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/utils.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "../app/gui_test_support.h"
#include "../recording/recording_test_util.h"
#include "dialogs/events_window.h"
#include "recording/movie_recorder.h"
#include "recording/video_compressor.h"
#include "storage/event_index.h"

namespace qmr {
namespace {

using test::PumpUntil;

std::string Name(const std::string& prefix, std::int64_t ms, bool millis, const char* ext) {
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d-%02d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string name = prefix + text;
  if (millis) name += "-" + std::to_string(1000 + ms % 1000).substr(1);
  return name + "." + ext;
}

void Record(const std::string& file, int frames) {
  const BitmapInfoHeader format = MakeRgb24Header(160, 120);
  MovieRecorder recorder;
  ASSERT_TRUE(recorder.Start(file, MakeFourCC("MJPG"), 8500, format, 10));
  for (int i = 0; i < frames; ++i) {
    ASSERT_TRUE(recorder.WriteFrameAt(test::PatternFrame(format, i).data(), format.sizeImage,
                                      std::string("f").append(std::to_string(i)), 5'000'000 + i * 100));
  }
  ASSERT_TRUE(recorder.Stop());
}

// The file last written at ms, as a recording that ended then.
void EndedAt(const std::string& path, std::int64_t ms) {
  const timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  const timespec times[2] = {t, t};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The window's pixels as the screen shows them.
wxImage Screenshot(wxWindow& window) {
  wxWindowDC dc(&window);
  const wxSize size = window.GetSize();
  wxBitmap bitmap(size);
  wxMemoryDC memory(bitmap);
  memory.Blit(0, 0, size.GetWidth(), size.GetHeight(), &dc, 0, 0);
  memory.SelectObject(wxNullBitmap);
  return bitmap.ConvertToImage();
}

class EventsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    avi_ = dir_.Path() + "/AVI";
    pic_ = dir_.Path() + "/PIC";
    std::filesystem::create_directories(avi_);
    std::filesystem::create_directories(pic_);
    motion_ = LocalTimeMs(2026, 11, 15, 9, 37, 17, 431);
    hand_ = LocalTimeMs(2026, 11, 15, 14, 0, 0, 0);
    Record(avi_ + "/" + Name("Motion-Gate   NO.1 ", motion_, true, "avi"), 30);
    EndedAt(avi_ + "/" + Name("Motion-Gate   NO.1 ", motion_, true, "avi"), motion_ + 3000);
    Record(avi_ + "/" + Name("Yard ", hand_, false, "avi"), 20);
    EndedAt(avi_ + "/" + Name("Yard ", hand_, false, "avi"), hand_ + 2000);
    // Cut off by a power loss: nothing in it can be read.
    std::ofstream(avi_ + "/" + Name("Motion-Gate   NO.1 ", motion_ + 3600000, true, "avi"))
        << "RIFF\x10\0\0\0AVI LIST";
    EndedAt(avi_ + "/" + Name("Motion-Gate   NO.1 ", motion_ + 3600000, true, "avi"),
            motion_ + 3600000 + 5000);
    wxImage picture(160, 120);
    picture.SetRGB(wxRect(0, 0, 160, 120), 250, 200, 0);
    ASSERT_TRUE(picture.SaveFile(pic_ + "/" + Name("Motion-Gate   NO.1 ", motion_ + 69, true, "jpg"),
                                 wxBITMAP_TYPE_JPEG));
    ASSERT_TRUE(index_.Open(dir_.Path() + "/events.db", {avi_, pic_})) << index_.LastError();
  }

  EventsWindow* Open(EventIndex& index) {
    auto* w = new EventsWindow(nullptr, index, dir_.Path() + "/thumbnails");
    window_ = w;
    w->Show();
    w->ShowDay("", 2026, 11, 15);
    EXPECT_TRUE(PumpUntil([&] { return !w->Loading(); }));
    return w;
  }
  void TearDown() override {
    if (window_) window_->Destroy();
    PumpUntil([this] { return !window_; }, 5000);
  }

  test::TempDir dir_;
  std::string avi_, pic_;
  std::int64_t motion_ = 0, hand_ = 0;
  EventIndex index_;
  wxWeakRef<EventsWindow> window_;
};

TEST_F(EventsWindowTest, ListsTheDayAndTheStripShowsIt) {
  EventsWindow& w = *Open(index_);
  const EventDay& day = w.Day();
  ASSERT_EQ(day.lines.size(), 3u) << w.StatusText();
  EXPECT_EQ(day.lines[0].startText, "09:37:17");
  EXPECT_EQ(day.lines[0].kindText, "Motion");
  EXPECT_EQ(day.lines[0].lengthText, "0:03");
  EXPECT_FALSE(day.lines[0].picture.empty());
  EXPECT_EQ(day.lines[2].camera, "Yard");
  EXPECT_EQ(day.lines[2].kindText, "By hand");
  EXPECT_EQ(w.StatusText(), "3 events");
  ASSERT_FALSE(day.motion.empty());
  EXPECT_EQ(day.motion[0].fromMs, motion_);
  ASSERT_GE(day.recorded.size(), 2u);

  // Two pictures come (the picture, the Yard recording); the damaged file
  // gets the "none" mark.
  EXPECT_TRUE(PumpUntil([&] { return w.ThumbnailsShown() >= 2; }));

  // Playback: the frame at 1.7 s shows its own stamp.
  w.SeekTo(motion_ + 1700);
  EXPECT_TRUE(PumpUntil([&] { return w.StampText() == "f17"; })) << w.StampText();
  EXPECT_EQ(w.ShownMs(), motion_ + 1700);

  // The damaged recording: the window says so and stays.
  w.SeekTo(motion_ + 3600000 + 500);
  EXPECT_TRUE(PumpUntil([&] { return w.StatusText().Contains("cannot"); })) << w.StatusText();

  w.SeekTo(motion_ + 1700);
  EXPECT_TRUE(PumpUntil([&] { return w.StampText() == "f17"; }));
  PumpUntil([] { return false; }, 300);
  const wxImage shot = Screenshot(w);
  ASSERT_TRUE(shot.IsOk());
  shot.SaveFile(QMR_BINARY_DIR "/events_window.png", wxBITMAP_TYPE_PNG);
  // Red motion in the strip at 09:37, blue recorded time at 14:00.
  wxWindow* strip = nullptr;
  for (wxWindow* c : w.GetChildren().front()->GetChildren()) {
    if (c->GetToolTipText().Contains("motion")) strip = c;
  }
  ASSERT_NE(strip, nullptr);
  const wxPoint origin = strip->GetScreenPosition() - w.GetScreenPosition();
  const int h = strip->GetSize().GetHeight();
  auto colourAt = [&](std::int64_t ms) {
    const int x = origin.x + 8 + static_cast<int>((ms - w.Day().dayFromMs) *
                                                  (strip->GetSize().GetWidth() - 16) / 86400000);
    const int y = origin.y + h - 10;
    return wxColour(shot.GetRed(x, y), shot.GetGreen(x, y), shot.GetBlue(x, y));
  };
  // (09:37 lies under the playback line: the damaged 10:37 period is looked at.)
  const wxColour motion = colourAt(motion_ + 3600000 + 1000);
  EXPECT_GT(motion.Red(), 180);
  EXPECT_LT(motion.Blue(), 100);
  const wxColour recorded = colourAt(hand_ + 1000);
  EXPECT_GT(recorded.Blue(), 180);
  EXPECT_LT(recorded.Red(), 100);
}

TEST_F(EventsWindowTest, KeepDeleteAndExportGoThroughTheIndex) {
  EventsWindow& w = *Open(index_);
  ASSERT_EQ(w.Day().lines.size(), 3u);
  const std::int64_t id = w.Day().lines[0].id;
  w.SelectLine(0);
  w.SetKeepSelected(true);
  EXPECT_TRUE(PumpUntil([&] { return w.Idle() && !w.Loading() && w.Day().lines[0].keep; }));
  EXPECT_TRUE(index_.Get(id)->keep);
  w.SetKeepSelected(false);
  EXPECT_TRUE(PumpUntil([&] { return w.Idle() && !w.Loading() && !w.Day().lines[0].keep; }));
  EXPECT_FALSE(index_.Get(id)->keep);

  // Export 1 s to 2.5 s of the motion recording.
  const std::string target = dir_.Path() + "/clip.avi";
  w.ExportRange(motion_ + 1000, motion_ + 2500, target);
  EXPECT_TRUE(PumpUntil([&] { return w.StatusText().StartsWith("Exported"); })) << w.StatusText();
  EXPECT_TRUE(w.StatusText().Contains("09:37:18.431 to 09:37:19.931")) << w.StatusText();
  int status = -1;
  EXPECT_EQ(test::DecodeErrors(target, &status), "");
  EXPECT_EQ(test::Probe(target).at(0).frames, 15);

  // Delete the Yard recording: row and file go.
  const EventLine yard = w.Day().lines[2];
  w.SelectLine(2);
  w.DeleteSelected();
  EXPECT_TRUE(PumpUntil([&] { return w.Idle() && !w.Loading() && w.Day().lines.size() == 2; }));
  EXPECT_FALSE(index_.Get(yard.id).has_value());
  EXPECT_FALSE(std::filesystem::exists(yard.recording));
  EXPECT_TRUE(std::filesystem::exists(target));
}

TEST_F(EventsWindowTest, AnIndexThatCannotBeReadLeavesTheWindowOpen) {
  EventIndex closed;
  EventsWindow& w = *Open(closed);
  EXPECT_TRUE(w.Day().lines.empty());
  EXPECT_TRUE(w.StatusText().Contains("cannot be read")) << w.StatusText();
  w.SeekTo(motion_);
  EXPECT_TRUE(PumpUntil([&] { return w.StatusText().Contains("Nothing was recorded"); }));
}

}  // namespace
}  // namespace qmr
