/*
 * Tests for LoadSettings, CameraSettings, CreateFolderPath and LoadCameraSchedule. Each test
 * points the application folder at a fresh temporary folder, so SettingsFilePath names qmr.ini
 * inside it, writes a hand-made settings text, then loads it into an IniFile and a Settings and
 * checks the fields. Because LoadSettings fills the IniFile it is given, a test can change a key
 * in that IniFile, Save it and load again to see how a stored value is read. Per-camera keys and
 * schedules come from a section named after the camera.
 */
#include "config/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/process.h"
#include "capture/camera_entry.h"
#include "config/camera_settings.h"
#include "config/ini_file.h"
#include "config/password_scrambler.h"
#include "../support/temp_folder.h"

namespace qmr {
namespace {

using testing::IsFolder;
using testing::TempFolder;
using testing::ReadWhole;
using testing::WriteWhole;

// A stored compressor is kept as it is; a file that names none (no key, or
// 0) records Motion JPEG, at its stored quality when it has one.
TEST(SettingsTest, AFileThatNamesNoCompressorGetsMotionJpeg) {
  TempFolder tmp;
  // Must come before any use of SettingsFilePath, which is derived from the application folder.
  SetApplicationFolder(tmp.Path());
  struct Case {
    const char* codec;
    std::uint32_t handler;
    int quality;
    const char* driver;
  };
  // The first case keeps its stored handler and driver; the second names no handler but keeps
  // QUALITY=70; the last two fall back to quality 85. 0x47504A4D is the value the defaults test
  // marks as "MJPG".
  for (const Case c : {Case{"FCCHANDLER=875967048\nDRIVER=H.264 (x264)\nQUALITY=60\n",
                            875967048u, 60, "H.264 (x264)"},
                       Case{"QUALITY=70\n", 0x47504A4Du, 70, "Motion JPEG"},
                       Case{"FCCHANDLER=0\n", 0x47504A4Du, 85, "Motion JPEG"},
                       Case{"", 0x47504A4Du, 85, "Motion JPEG"}}) {
    SCOPED_TRACE(c.codec);
    WriteWhole(SettingsFilePath(), std::string("[MOTION]\nSAVAVI=1\n[CODEC]\n") + c.codec);
    IniFile ini;
    // A fresh IniFile and Settings per case, so nothing read in one case carries into the next.
    Settings s;
    LoadSettings(ini, s);
    EXPECT_EQ(s.fccHandler, c.handler);
    EXPECT_EQ(s.quality, c.quality);
    EXPECT_EQ(s.driver, c.driver);
  }
}

TEST(SettingsTest, NoFileGivesEveryDefault) {
  TempFolder tmp;
  SetApplicationFolder(tmp.Path());
  IniFile ini;
  Settings s;
  // Values planted before loading show that LoadSettings overwrites the fields rather than only
  // filling blanks: quality ends at 85 and mailServer empty.
  s.quality = 1;
  s.mailServer = "left over";
  LoadSettings(ini, s);
  EXPECT_EQ(SettingsFilePath(), tmp.File("qmr.ini"));
  EXPECT_EQ(s.aviDir, tmp.File("AVI"));
  EXPECT_EQ(s.picDir, tmp.File("PIC"));
  EXPECT_TRUE(IsFolder(s.aviDir));
  EXPECT_TRUE(IsFolder(s.picDir));
  EXPECT_EQ(s.sndFile, ProgramResourcePath("alarm.wav"));
  // access gives -1 for a missing file: the defaults live only in memory.
  EXPECT_EQ(access(tmp.File("qmr.ini").c_str(), F_OK), -1);  // nothing written back

  // No compressor named: Motion JPEG at 85, so a fresh install records.
  EXPECT_EQ(s.quality, 85);
  EXPECT_EQ(s.fccHandler, 0x47504A4Du);  // "MJPG"
  EXPECT_EQ(s.driver, "Motion JPEG");
  EXPECT_TRUE(s.savAvi && s.alarm && s.hiSpeed && s.sndRepeat && s.exeOnce && s.hangup &&
              s.mailAuth);
  EXPECT_FALSE(s.savPic || s.exec || s.ftpAvi || s.ftpPic || s.mailAvi || s.mailPic || s.openAll ||
               s.detect || s.minMain || s.maxView);
  EXPECT_EQ(s.duration, 10);
  EXPECT_EQ(s.mailServer, "");
  EXPECT_EQ(s.colorSensible, (Rgb{0, 255, 255}));
  EXPECT_EQ(s.colorMask, (Rgb{0, 255, 0}));
  EXPECT_EQ(s.colorHilight, (Rgb{255, 0, 255}));
  // A new settings file guards against light changes, and keeps the value
  // once it is first saved.
  EXPECT_EQ(s.lightSwitch, 60);
  // Though nothing was saved, the IniFile already holds LIGHTSWITCH=60, so the first Save writes
  // it.
  int stored = 0;
  EXPECT_TRUE(ini.GetInt("MOTION", "LIGHTSWITCH", 0, stored));
  EXPECT_EQ(stored, 60);
}

TEST(SettingsTest, ReadsStoredValues) {
  TempFolder tmp;
  SetApplicationFolder(tmp.Path());
  std::string authStored, ftpStored;
  // Scramble gives the stored form written to the file; LoadSettings is expected to give back the
  // plain passwords.
  ASSERT_TRUE(PasswordScrambler::Scramble("s3cret pass", authStored));
  ASSERT_TRUE(PasswordScrambler::Scramble("ftp", ftpStored));
  const std::string avi = tmp.File("deep/er/avi");
  WriteWhole(SettingsFilePath(), "[FOLDER]\nAVIDIR=" + avi +
                                     "\nPICDIR=relative/pic\nSNDFILE=/x/y.wav\n"
                                     "EXEONCE=0\n"
                                     "[MOTION]\nSAVAVI=-1\nSAVPIC=2\nALARM=0\nDURATION=33\n"
                                     "[CODEC]\nQUALITY=50\nFCCHANDLER=-1\nDRIVER=Motion JPEG\n"
                                     "[INTERNET]\nAUTHPASSWD=" +
                                     authStored + "\nFTPPASSWD=" + ftpStored +
                                     "\nMAILTO=a@b, c@d\nMAILAUTH=0\n"
                                     "[STARTUP]\nOPENALL=1\n"
                                     "[MISC]\nCOLOR_MASK=1:2:3\nCOLOR_HILIGHT=9\n");
  IniFile ini;
  Settings s;
  LoadSettings(ini, s);
  EXPECT_EQ(s.aviDir, avi);
  EXPECT_TRUE(IsFolder(avi));  // missing parents made too
  EXPECT_EQ(s.picDir, "relative/pic");
  // A relative folder is kept as written and not created.
  EXPECT_FALSE(IsFolder(tmp.File("relative")));
  EXPECT_EQ(s.sndFile, "/x/y.wav");
  EXPECT_FALSE(s.exeOnce);
  EXPECT_EQ(s.lightSwitch, 0);  // a stored file without the key: off
  // SAVAVI=-1 reads as off while SAVPIC=2 reads as on, so a flag is not simply any nonzero value.
  EXPECT_FALSE(s.savAvi);  // a flag stored as -1 is off
  EXPECT_TRUE(s.savPic);
  EXPECT_FALSE(s.alarm);
  EXPECT_EQ(s.duration, 33);
  EXPECT_EQ(s.quality, 50);
  // DURATION is held to at most a day, and to no less than nothing.
  for (const auto& [stored, held] : {std::pair<std::string, int>{"100000000000000000000", 86400},
                                     {"86401", 86400},
                                     {"86400", 86400},
                                     {"-5", 0}}) {
    // The loaded IniFile still knows its path, so Save rewrites qmr.ini and the next LoadSettings
    // rereads it. "-5" gives 0; "86401" and the number too large for an int both give 86400, the
    // seconds of a day.
    ini.SetString("MOTION", "DURATION", stored);
    ASSERT_TRUE(ini.Save());
    Settings clamped;
    LoadSettings(ini, clamped);
    EXPECT_EQ(clamped.duration, held) << stored;
  }
  // FCCHANDLER=-1 comes back as 0xFFFFFFFF: the stored number is taken as 32 unsigned bits and,
  // since the key names a compressor, is not replaced by Motion JPEG.
  EXPECT_EQ(s.fccHandler, 0xFFFFFFFFu);
  EXPECT_EQ(s.driver, "Motion JPEG");
  EXPECT_EQ(s.authPasswd, "s3cret pass");
  EXPECT_EQ(s.ftpPasswd, "ftp");
  EXPECT_EQ(s.mailTo, "a@b, c@d");
  EXPECT_FALSE(s.mailAuth);
  EXPECT_TRUE(s.openAll);
  EXPECT_EQ(s.colorMask, (Rgb{1, 2, 3}));
  // COLOR_HILIGHT=9 holds one number, not three, so the default colour stays.
  EXPECT_EQ(s.colorHilight, (Rgb{255, 0, 255}));
}

// The secure delivery keys: stored values are read, values out of range
// and missing keys give the plain defaults.
TEST(SettingsTest, SecureDeliveryKeys) {
  TempFolder tmp;
  SetApplicationFolder(tmp.Path());
  WriteWhole(tmp.File("qmr.ini"), "[FOLDER]\nAVIDIR=" + tmp.File("a") +
                                      "\nPICDIR=" + tmp.File("p") +
                                      "\n[INTERNET]\nMAILSECURITY=2\nMAILVERIFY=0\nFTPMODE=1\n"
                                      "FTPSECURITY=7\nFTPVERIFY=0\n");
  IniFile ini;
  Settings s;
  LoadSettings(ini, s);
  EXPECT_EQ(s.mailSecurity, 2);
  EXPECT_FALSE(s.mailVerify);
  EXPECT_EQ(s.ftpMode, 1);
  // FTPSECURITY=7 lies outside the accepted values and reads as 0.
  EXPECT_EQ(s.ftpSecurity, 0);  // out of range
  EXPECT_FALSE(s.ftpVerify);

  // The same Settings is reused with a file holding only MAILSECURITY: keys missing this time go
  // back to their defaults instead of keeping the previous load's values.
  WriteWhole(tmp.File("qmr.ini"), "[INTERNET]\nMAILSECURITY=-1\n");
  LoadSettings(ini, s);
  EXPECT_EQ(s.mailSecurity, 0);
  EXPECT_TRUE(s.mailVerify);
  EXPECT_EQ(s.ftpMode, 0);
  EXPECT_TRUE(s.ftpVerify);
}

// A network camera's connection keys: missing ones mean no sub-stream, TCP
// and 10 s; the password never stands in the file as typed; out-of-range
// time limits are clamped. Recordings keep the camera's own video unless
// KEEPSOURCE says otherwise.
TEST(SettingsTest, CameraStreamKeysAndKeepingTheCamerasVideo) {
  TempFolder tmp;
  SetApplicationFolder(tmp.Path());
  // The section is named after the camera exactly as written, inner blanks included, and holds no
  // stream keys.
  WriteWhole(tmp.File("qmr.ini"), "[Gate   NO.1]\nTHRESHOLD=20\n");
  IniFile ini;
  Settings s;
  LoadSettings(ini, s);
  EXPECT_TRUE(s.keepSource);
  CameraSettings old = CameraSettings::Read(ini, "Gate   NO.1");
  EXPECT_TRUE(old.subStream.empty());
  EXPECT_TRUE(old.transport.empty());
  EXPECT_TRUE(old.streamUser.empty());
  EXPECT_TRUE(old.streamPassword.empty());
  EXPECT_EQ(old.streamTimeout, 10);

  // The arguments are sub-stream, transport, user, password and a timeout of 7 seconds.
  CameraSettings::WriteStream(ini, "Gate   NO.1", "rtsp://cam/sub", "udp", "admin", "s3cr:t@x",
                              7);
  ASSERT_TRUE(ini.Save());
  const std::string text = ReadWhole(tmp.File("qmr.ini"));
  // The password is stored in some other form than typed while the user name is stored plainly.
  EXPECT_EQ(text.find("s3cr:t@x"), std::string::npos);
  EXPECT_NE(text.find("STREAM_USER=admin"), std::string::npos);

  IniFile again;
  // A new IniFile loaded through LoadSettings reads the file just saved.
  LoadSettings(again, s);
  const CameraSettings read = CameraSettings::Read(again, "Gate   NO.1");
  EXPECT_EQ(read.subStream, "rtsp://cam/sub");
  EXPECT_EQ(read.transport, "udp");
  EXPECT_EQ(read.streamUser, "admin");
  EXPECT_EQ(read.streamPassword, "s3cr:t@x");
  EXPECT_EQ(read.streamTimeout, 7);
  // No size keys were written, so hasSize stays false.
  EXPECT_FALSE(read.hasSize);

  WriteWhole(tmp.File("qmr.ini"),
             "[CODEC]\nKEEPSOURCE=0\n[Gate   NO.1]\nSTREAM_TIMEOUT=0\n[Yard   NO.1]\n"
             "STREAM_TIMEOUT=100000\n");
  LoadSettings(again, s);
  EXPECT_FALSE(s.keepSource);
  // A timeout of 0 is raised to 1 and 100000 lowered to 300.
  EXPECT_EQ(CameraSettings::Read(again, "Gate   NO.1").streamTimeout, 1);
  EXPECT_EQ(CameraSettings::Read(again, "Yard   NO.1").streamTimeout, 300);
}

TEST(SettingsTest, CreateFolderPath) {
  TempFolder tmp;
  // Doubled and trailing slashes are accepted, and every missing level is made.
  EXPECT_TRUE(CreateFolderPath(tmp.File("a/b//c/")));
  EXPECT_TRUE(IsFolder(tmp.File("a/b/c")));
  EXPECT_TRUE(CreateFolderPath(tmp.File("a/b/c")));  // existing: fine
  // Relative and empty paths fail.
  EXPECT_FALSE(CreateFolderPath("relative/folder"));
  EXPECT_FALSE(CreateFolderPath(""));
  // A file standing where a folder belongs is a failure, not a success.
  WriteWhole(tmp.File("file"), "x");
  EXPECT_FALSE(CreateFolderPath(tmp.File("file/sub")));
  EXPECT_FALSE(CreateFolderPath(tmp.File("file")));
}

TEST(SettingsTest, CameraSchedules) {
  TempFolder tmp;
  WriteWhole(tmp.File("s.ini"),
             "[Six   NO.1]\nSCHEDULE_DAYS=1,1,1,1,1,1\nSCHEDULE_DETECT=1\n"
             "[Ends   NO.1]\nSCHEDULE_DAYS=1,0,0,0,0,0,1\nSCHEDULE_TIME=08:30:05,17:45:00\n"
             "[Odd   NO.1]\nSCHEDULE_DAYS= 2 ,,x,-1,0,0,3\nSCHEDULE_TIME=07:15:00,18\n");
  IniFile ini;
  ASSERT_TRUE(ini.Load(tmp.File("s.ini")));

  // Primes the camera with a schedule of 11:22:33 and recordVideo false, standing for what
  // enumeration set, so any field LoadCameraSchedule leaves alone shows through.
  auto load = [&](const std::string& name) {
    CameraEntry camera;
    camera.name = name;
    CameraSchedule enumerated;
    enumerated.startHour = enumerated.stopHour = 11;
    enumerated.startMinute = enumerated.stopMinute = 22;
    enumerated.startSecond = enumerated.stopSecond = 33;
    enumerated.recordVideo = false;
    camera.SetSchedule(enumerated);
    LoadCameraSchedule(ini, camera);
    return camera.GetSchedule();
  };

  CameraSchedule six = load("Six   NO.1");
  // Six entries where seven days are expected leave every day off.
  EXPECT_EQ(six.days, (std::array<bool, 7>{}));
  EXPECT_FALSE(six.recordVideo);
  EXPECT_EQ(six.startHour, 11);  // no SCHEDULE_TIME: enumeration time kept

  CameraSchedule ends = load("Ends   NO.1");
  EXPECT_EQ(ends.days, (std::array<bool, 7>{true, false, false, false, false, false, true}));
  EXPECT_TRUE(ends.recordVideo);  // SCHEDULE_DETECT absent: the schedule records
  EXPECT_EQ(ends.startHour, 8);
  EXPECT_EQ(ends.startMinute, 30);
  EXPECT_EQ(ends.startSecond, 5);
  EXPECT_EQ(ends.stopHour, 17);
  EXPECT_EQ(ends.stopMinute, 45);
  EXPECT_EQ(ends.stopSecond, 0);

  CameraSchedule odd = load("Odd   NO.1");
  // Of " 2 ,,x,-1,0,0,3" only the first and last entries turn their day on; the empty entry, "x",
  // "-1" and "0" do not.
  EXPECT_EQ(odd.days, (std::array<bool, 7>{true, false, false, false, false, false, true}));
  EXPECT_EQ(odd.startHour, 7);
  EXPECT_EQ(odd.stopHour, 18);
  // "18" has no minutes, so reading stops after the hour and the stop minute and second keep 22
  // and 33.
  EXPECT_EQ(odd.stopMinute, 22);  // reading stopped: previous value kept
  EXPECT_EQ(odd.stopSecond, 33);

  // With no section at all the days are cleared and recordVideo turns on, though it was primed
  // off.
  CameraSchedule none = load("Absent   NO.1");
  EXPECT_EQ(none.days, (std::array<bool, 7>{}));
  EXPECT_TRUE(none.recordVideo);
  EXPECT_EQ(none.stopMinute, 22);
}

}  // namespace
}  // namespace qmr
