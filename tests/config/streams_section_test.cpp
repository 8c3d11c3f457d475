// The STREAMS section rewritten as text: the listed cameras change, every
// other byte of the settings file stays.
#include "config/streams_section.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "../support/temp_folder.h"
#include "config/ini_file.h"

namespace qmr {
namespace {

const char* kFile =
    "# my cameras\r\n"
    "[STARTUP]\r\n"
    "OPENALL=1\t\t\t#open all\r\n"
    "\r\n"
    "[STREAMS]\r\n"
    "Door=rtsp://192.0.2.1/a   # front\r\n"
    "Yard=pattern 640x480@15\r\n"
    "# kept comment\r\n"
    "\r\n"
    "[Door   NO.1]\r\n"
    "THRESHOLD=3";

TEST(StreamsSectionTest, ReadsWhatTheSettingsReaderReads) {
  const auto streams = ReadStreamsSection(kFile);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0], StreamListing("Door", "rtsp://192.0.2.1/a"));
  EXPECT_EQ(streams[1], StreamListing("Yard", "pattern 640x480@15"));
  EXPECT_TRUE(ReadStreamsSection("[STARTUP]\nA=1\n").empty());
}

TEST(StreamsSectionTest, ReplacesOnlyTheKeyLines) {
  const std::string out =
      ReplaceStreamsSection(kFile, {{"Yard", "pattern 320x240@10"}, {"Clip", "/v/a.mp4"}});
  EXPECT_EQ(out,
            "# my cameras\r\n"
            "[STARTUP]\r\n"
            "OPENALL=1\t\t\t#open all\r\n"
            "\r\n"
            "[STREAMS]\r\n"
            "Yard=pattern 320x240@10\r\n"
            "Clip=/v/a.mp4\r\n"
            "# kept comment\r\n"
            "\r\n"
            "[Door   NO.1]\r\n"
            "THRESHOLD=3");
  // Removing every camera leaves the header and the comments.
  EXPECT_EQ(ReplaceStreamsSection("[STREAMS]\nA=x\n[BB]\nC=1\n", {}), "[STREAMS]\n[BB]\nC=1\n");
  // No section yet: appended; and nothing to append leaves the text alone.
  EXPECT_EQ(ReplaceStreamsSection("[STARTUP]\nA=1", {{"Cam", "pattern"}}),
            "[STARTUP]\nA=1\n\n[STREAMS]\nCam=pattern\n");
  EXPECT_EQ(ReplaceStreamsSection("", {{"Cam", "pattern"}}), "[STREAMS]\nCam=pattern\n");
  EXPECT_EQ(ReplaceStreamsSection("[A]\nB=1", {}), "[A]\nB=1");
  // A section at the end of a file without a last line end.
  EXPECT_EQ(ReplaceStreamsSection("[STREAMS]", {{"Cam", "pattern"}}), "[STREAMS]\nCam=pattern\n");
}

TEST(StreamsSectionTest, RefusesWhatCannotBeStored) {
  EXPECT_EQ(StreamListingProblem({"Door", "rtsp://h/a"}), "");
  EXPECT_NE(StreamListingProblem({"", "x"}), "");
  EXPECT_NE(StreamListingProblem({"A=B", "x"}), "");
  EXPECT_NE(StreamListingProblem({"[A]", "x"}), "");
  EXPECT_NE(StreamListingProblem({"A", ""}), "");
  EXPECT_NE(StreamListingProblem({"A", "http://h/a\nb"}), "");
  // "#" belongs to many a password or address: it is stored, escaped.
  EXPECT_EQ(StreamListingProblem({"A", "http://h/#frag"}), "");
}

// The camera list and the settings reader agree on "#" in an address,
// written by the program or by hand: the list reads back whole, and writing
// it back unchanged changes nothing in the file.
TEST(StreamsSectionTest, HashInAnAddressIsKept) {
  testing::TempFolder tmp;
  const std::string path = tmp.File("qmr.ini");
  const std::vector<StreamListing> cameras = {{"Door", "rtsp://admin:pa#ss@192.0.2.1/a"},
                                              {"Odd", "http://h/x #frag"},
                                              {"Esc", "a\\#b"}};
  std::string problem;
  ASSERT_TRUE(WriteStreamsSection(path, cameras, problem)) << problem;
  const std::string written = testing::ReadWhole(path);
  EXPECT_EQ(ReadStreamsSection(written), cameras) << written;
  IniFile ini;
  ASSERT_TRUE(ini.Load(path));
  for (const auto& [name, source] : cameras) {
    std::string value;
    ini.GetString("STREAMS", name, "", value);
    EXPECT_EQ(value, source);
  }
  ASSERT_TRUE(WriteStreamsSection(path, ReadStreamsSection(written), problem));
  EXPECT_EQ(testing::ReadWhole(path), written);

  // Written by hand, unescaped: both read the address whole.
  const std::string byHand = "[STREAMS]\nDoor=rtsp://admin:pa#ss@192.0.2.1/a   # front door\n";
  EXPECT_EQ(ReadStreamsSection(byHand),
            (std::vector<StreamListing>{{"Door", "rtsp://admin:pa#ss@192.0.2.1/a"}}));
  EXPECT_EQ(ReplaceStreamsSection(byHand, ReadStreamsSection(byHand)),
            "[STREAMS]\nDoor=rtsp://admin:pa#ss@192.0.2.1/a\n");
}

// The list writer saves as the settings save does: through a symbolic link,
// with carriage returns alone as line ends, and with tabs in values.
TEST(StreamsSectionTest, LinksLineEndsAndTabsSurviveTheWriter) {
  testing::TempFolder tmp;
  ASSERT_EQ(mkdir(tmp.File("real").c_str(), 0700), 0);
  testing::WriteWhole(tmp.File("real/qmr.ini"), "[STARTUP]\nOPENALL=1\n");
  ASSERT_EQ(symlink("real/qmr.ini", tmp.File("qmr.ini").c_str()), 0);
  std::string problem;
  ASSERT_TRUE(WriteStreamsSection(tmp.File("qmr.ini"), {{"Cam", "pattern"}}, problem)) << problem;
  struct stat st;
  ASSERT_EQ(lstat(tmp.File("qmr.ini").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(testing::ReadWhole(tmp.File("real/qmr.ini")),
            "[STARTUP]\nOPENALL=1\n\n[STREAMS]\nCam=pattern\n");

  // Carriage returns alone: every line is read, and the written list too.
  const std::string mac = "[STARTUP]\rOPENALL=1\r[STREAMS]\rOld=pattern\r[Cam   NO.1]\rTHRESHOLD=3\r";
  testing::WriteWhole(tmp.File("mac.ini"), mac);
  ASSERT_TRUE(WriteStreamsSection(tmp.File("mac.ini"), {{"New", "/v/a.mp4"}}, problem));
  EXPECT_EQ(testing::ReadWhole(tmp.File("mac.ini")),
            "[STARTUP]\rOPENALL=1\r[STREAMS]\rNew=/v/a.mp4\r[Cam   NO.1]\rTHRESHOLD=3\r");
  IniFile ini;
  ASSERT_TRUE(ini.Load(tmp.File("mac.ini")));
  EXPECT_EQ(ini.GetKeys("STREAMS"), std::vector<std::string>{"New"});
  int threshold = 0;
  EXPECT_TRUE(ini.GetInt("Cam   NO.1", "THRESHOLD", 0, threshold));
  EXPECT_EQ(threshold, 3);

  // A value with two tabs reads the same after every save, by either writer.
  testing::WriteWhole(tmp.File("tabs.ini"), "[STREAMS]\nA=x\t\ty\t\tz\n[OPTION]\nK=a\t\tb\n");
  for (int save = 0; save < 3; ++save) {
    const std::vector<StreamListing> listed = ReadStreamsSection(testing::ReadWhole(tmp.File("tabs.ini")));
    ASSERT_EQ(listed, (std::vector<StreamListing>{{"A", "x \ty\t\tz"}})) << save;
    ASSERT_TRUE(WriteStreamsSection(tmp.File("tabs.ini"), listed, problem));
    IniFile tabs;
    ASSERT_TRUE(tabs.Load(tmp.File("tabs.ini")));
    std::string value;
    tabs.GetString("OPTION", "K", "", value);
    EXPECT_EQ(value, "a \tb") << save;
    tabs.SetInt("OPTION", "N", save);
    ASSERT_TRUE(tabs.Save());
  }
}

TEST(StreamsSectionTest, WritesTheFileTheReaderThenSees) {
  testing::TempFolder tmp;
  const std::string path = tmp.File("qmr.ini");
  testing::WriteWhole(path, kFile);
  std::string problem;
  ASSERT_TRUE(WriteStreamsSection(path, {{"Gate", "pattern"}}, problem)) << problem;
  IniFile ini;
  ASSERT_TRUE(ini.Load(path));
  EXPECT_EQ(ini.GetKeys("STREAMS"), std::vector<std::string>{"Gate"});
  int openAll = 0;
  ini.GetInt("STARTUP", "OPENALL", 0, openAll);
  EXPECT_EQ(openAll, 1);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A bad listing writes nothing; a missing file is created.
  EXPECT_FALSE(WriteStreamsSection(path, {{"", "pattern"}}, problem));
  EXPECT_NE(testing::ReadWhole(path).find("Gate=pattern"), std::string::npos);
  ASSERT_TRUE(WriteStreamsSection(tmp.File("new.ini"), {{"A", "pattern"}}, problem));
  EXPECT_EQ(testing::ReadWhole(tmp.File("new.ini")), "[STREAMS]\nA=pattern\n");
  EXPECT_FALSE(WriteStreamsSection(tmp.File("no/such/qmr.ini"), {{"A", "pattern"}}, problem));
  EXPECT_FALSE(problem.empty());
}

}  // namespace
}  // namespace qmr
