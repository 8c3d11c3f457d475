// "Test detection on a recording" over clips made by ffmpeg at test time: the
// periods found in a clip with a crossing box, the camera's zones honoured,
// and files that cannot be read.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "base/process.h"
#include "config/ini_file.h"
#include "motion/detection_replay.h"

namespace qmr {
namespace {

const std::string kCamera = "Gate   NO.1";

class ReplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/qmr_replay_XXXXXX";
    folder_ = mkdtemp(pattern);
    // A grey yard, 320 x 240 at 10 frames a second for 14 s; an 80 x 80 box
    // crosses from the left at 80 pixels a second in the lower half from 3 s
    // to 7 s, and again from 10 s to 12 s.
    clip_ = folder_ + "/crossing.avi";
    const std::string graph =
        "color=c=0x707070:s=320x240:r=10:d=14[bg];color=c=0xc03020:s=80x80:r=10:d=14[box];"
        "[bg][box]overlay=x='if(between(t,3,7),(t-3)*80-40,if(between(t,10,12),(t-10)*120,-200))'"
        ":y=140";
    const std::string command = "ffmpeg -v error -nostdin -y -f lavfi -i \"" + graph +
                                "\" -t 14 -r 10 -c:v mjpeg -q:v 3 -pix_fmt yuvj420p '" + clip_ +
                                "'";
    made_ = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() { std::system(("rm -rf '" + folder_ + "'").c_str()); }

  IniFile& Settings(const std::string& section) {
    SetApplicationFolder(folder_);
    const std::string path = folder_ + "/qmr.ini";
    std::ofstream(path) << "[" << kCamera << "]\n" << section;
    ini_.Load(path);
    return ini_;
  }

  static std::string folder_, clip_;
  static bool made_;
  IniFile ini_;
};
std::string ReplayTest::folder_, ReplayTest::clip_;
bool ReplayTest::made_ = false;

TEST_F(ReplayTest, ListsThePeriodsOfACrossingWithTheirPictures) {
  ASSERT_TRUE(made_) << "ffmpeg could not make the clip";
  ReplaySettings settings;
  settings.minimumSeconds = 1;
  int calls = 0;
  const ReplayResult result =
      ReplayDetection(clip_, Settings("THRESHOLD=1\nREFERENCE=0\n"), kCamera, settings,
                      [&](double) { return ++calls > 0; });
  ASSERT_TRUE(result.ok) << result.message;
  EXPECT_GE(result.frames, 135);
  EXPECT_NEAR(result.seconds, 13.9, 0.2);
  EXPECT_GT(calls, 5);
  ASSERT_EQ(result.periods.size(), 2u);
  // Three checks 200 ms apart start a period.
  EXPECT_GE(result.periods[0].start, 3.0);
  EXPECT_LE(result.periods[0].start, 4.0);
  // The box leaves the picture from 6.5 s; three quiet checks end the period.
  EXPECT_GE(result.periods[0].end, 6.4);
  EXPECT_LE(result.periods[0].end, 8.5);
  EXPECT_GE(result.periods[1].start, 10.0);
  EXPECT_LE(result.periods[1].start, 11.0);
  for (const ReplayPeriod& period : result.periods) {
    EXPECT_EQ(period.width, 320);
    EXPECT_EQ(period.height, 240);
    EXPECT_EQ(period.rgb.size(), 320u * 240 * 3);
    EXPECT_NE(period.why.find("score:"), std::string::npos) << period.why;
    EXPECT_NE(period.why.find("in the whole picture"), std::string::npos) << period.why;
  }
  // The picture shows the box in the lower half: a reddish pixel there.
  const ReplayPeriod& first = result.periods[0];
  bool red = false;
  for (int x = 0; x < 320 && !red; ++x) {
    const std::uint8_t* p = first.rgb.data() + (static_cast<size_t>(180) * 320 + x) * 3;
    red = p[0] > 150 && p[2] < 80;
  }
  EXPECT_TRUE(red);

  // Stopping at once keeps what was found so far.
  const ReplayResult stopped = ReplayDetection(clip_, Settings("THRESHOLD=1\n"), kCamera,
                                               settings, [](double) { return false; });
  EXPECT_TRUE(stopped.ok);
  EXPECT_LT(stopped.frames, 30);
}

TEST_F(ReplayTest, TheCamerasZonesAndPolygonsApply) {
  ASSERT_TRUE(made_);
  ReplaySettings settings;
  settings.minimumSeconds = 1;
  // A polygon over the top half only: the box crosses below it.
  const ReplayResult top = ReplayDetection(
      clip_,
      Settings("THRESHOLD=1\nREFERENCE=0\nSENSIBLE_POLYGONS=0,0 320,0 320,100 0,100\n"
               "ZONE_SIZE=320,240\n"),
      kCamera, settings);
  ASSERT_TRUE(top.ok) << top.message;
  EXPECT_TRUE(top.periods.empty());
  // A polygon on the box's path names it.
  const ReplayResult path = ReplayDetection(
      clip_,
      Settings("THRESHOLD=1\nREFERENCE=0\nSENSIBLE_POLYGONS=0,120 320,120 320,240 0,240\n"
               "ZONE_SIZE=320,240\n"),
      kCamera, settings);
  ASSERT_EQ(path.periods.size(), 2u);
  EXPECT_NE(path.periods[0].why.find("in polygon zone 1"), std::string::npos)
      << path.periods[0].why;
  // Zones drawn on a 640 x 480 picture: the clip is judged at that size.
  const ReplayResult larger = ReplayDetection(
      clip_, Settings("THRESHOLD=1\nREFERENCE=0\nSENSIBLE_ZONES=0,0,640,200\nZONE_SIZE=640,480\n"),
      kCamera, settings);
  EXPECT_EQ(larger.width, 640);
  EXPECT_EQ(larger.height, 480);
  EXPECT_TRUE(larger.periods.empty());
}

TEST_F(ReplayTest, FilesThatCannotBeReadGiveAClearMessage) {
  IniFile& ini = Settings("THRESHOLD=1\n");
  const ReplayResult missing =
      ReplayDetection(folder_ + "/no such file.avi", ini, kCamera, ReplaySettings{});
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.message.find("cannot be read"), std::string::npos) << missing.message;
  EXPECT_TRUE(missing.periods.empty());

  const std::string junk = folder_ + "/junk.avi";
  std::ofstream(junk) << "this is no video at all";
  const ReplayResult bad = ReplayDetection(junk, ini, kCamera, ReplaySettings{});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.message.find("junk.avi"), std::string::npos) << bad.message;

  const ReplayResult none = ReplayDetection("", ini, kCamera, ReplaySettings{});
  EXPECT_FALSE(none.ok);
  EXPECT_NE(none.message.find("no file was chosen"), std::string::npos);
}

}  // namespace
}  // namespace qmr
