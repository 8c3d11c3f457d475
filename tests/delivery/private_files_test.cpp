// Files and folders the program writes are its owner's alone (or its group's
// when allowed), and a started program gets none of the program's open
// descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "config/settings.h"
#include "delivery/mail_message.h"
#include "delivery/transfer_spool.h"
#include "delivery/zip_packer.h"
#include "delivery_test_support.h"
#include "platform/program_launcher.h"
#include "recording/avi_writer.h"

namespace qmr {
namespace {

using testing::Exists;
using testing::LogFolder;
using testing::ReadWhole;
using testing::WaitUntil;
using testing::WriteWhole;

unsigned ModeOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return static_cast<unsigned>(st.st_mode & 07777);
}

// Puts the process's file-creation mask back when a test ends.
class FileModeTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = umask(022); }
  void TearDown() override { umask(saved_); }

 private:
  mode_t saved_ = 022;
};

// Every writer of the program, under the private policy and under the group
// policy: folders, the log, a recording, an archive and the spool.
TEST_F(FileModeTest, EveryWriterMakesPrivateFilesAndFolders) {
  for (const bool group : {false, true}) {
    LogFolder tmp;
    ApplyFileModePolicy(group);
    const unsigned folderMode = group ? 0750 : 0700;
    const unsigned fileMode = group ? 0640 : 0600;
    const std::string tag = group ? "group" : "private";

    ASSERT_TRUE(CreateFolderPath(tmp.File("AVI/Cam")));
    EXPECT_EQ(ModeOf(tmp.File("AVI")), folderMode) << tag;
    EXPECT_EQ(ModeOf(tmp.File("AVI/Cam")), folderMode) << tag;
    std::string problem;
    ASSERT_TRUE(EnsureWritableFolder(tmp.File("PIC/x"), problem)) << problem;
    EXPECT_EQ(ModeOf(tmp.File("PIC/x")), folderMode) << tag;

    LogFile::Write("one line");
    EXPECT_EQ(ModeOf(tmp.File("log.txt")), fileMode) << tag;

    {
      AviWriter avi;
      ASSERT_TRUE(avi.Open(tmp.File("AVI/Cam 2026-01-01-00-00-00.avi")));
      avi.Close();
    }
    EXPECT_EQ(ModeOf(tmp.File("AVI/Cam 2026-01-01-00-00-00.avi")), fileMode) << tag;

    WriteWhole(tmp.File("PIC/a.jpg"), "picture");
    EXPECT_EQ(ModeOf(tmp.File("PIC/a.jpg")), fileMode) << tag;
    ZipPacker packer;
    ASSERT_TRUE(packer.SetArchive(tmp.File("PIC"), "event.zip"));
    ASSERT_TRUE(packer.AddFile(tmp.File("PIC/a.jpg")));
    ASSERT_TRUE(packer.Pack(false));
    EXPECT_EQ(ModeOf(tmp.File("PIC/event.zip")), fileMode) << tag;

    TransferSpool spool(tmp.File("spool"));
    ASSERT_TRUE(spool.AddUpload(tmp.File("PIC/event.zip"), "event.zip", 0, std::time(nullptr),
                                std::time(nullptr)));
    MailMessage mail;
    mail.sender = "cam@example.com";
    mail.AddRecipient("a@example.com");
    ASSERT_TRUE(mail.Compose());
    ASSERT_TRUE(spool.AddMail(mail, 0, std::time(nullptr), std::time(nullptr)));
    EXPECT_EQ(ModeOf(tmp.File("spool")), folderMode) << tag;
    for (const char* name : {"0000000001.data", "0000000001.job", "0000000002.data"}) {
      EXPECT_EQ(ModeOf(tmp.File("spool/") + name) & ~fileMode, 0u) << tag << " " << name;
      EXPECT_EQ(ModeOf(tmp.File("spool/") + name) & 0007, 0u) << tag << " " << name;
    }
  }
}

// A settings file written by hand with a looser mode is narrowed to its
// owner, with a log line; a private one is left alone.
TEST_F(FileModeTest, LooseSettingsFileIsNarrowed) {
  LogFolder tmp;
  WriteWhole(tmp.File("qmr.ini"), "[OPTION]\n");
  ASSERT_EQ(chmod(tmp.File("qmr.ini").c_str(), 0664), 0);
  EXPECT_TRUE(NarrowToOwner(tmp.File("qmr.ini"), "settings file"));
  EXPECT_EQ(ModeOf(tmp.File("qmr.ini")), 0600u);
  EXPECT_NE(tmp.Log().find("The settings file " + tmp.File("qmr.ini") +
                           " was open to other users; its mode was narrowed from 0664 to 0600"),
            std::string::npos)
      << tmp.Log();
  EXPECT_FALSE(NarrowToOwner(tmp.File("qmr.ini"), "settings file"));
  EXPECT_FALSE(NarrowToOwner(tmp.File("missing.ini"), "settings file"));
  EXPECT_EQ(ReadWhole(tmp.File("qmr.ini")), "[OPTION]\n");
}

// A started program sees only its standard descriptors, even though the
// program holds a file and a socket opened without close-on-exec.
TEST(ProgramLauncherTest, StartedProgramInheritsNoDescriptors) {
  LogFolder tmp;
  const int file = ::open(tmp.File("held.txt").c_str(), O_WRONLY | O_CREAT, 0600);
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(file, 3);
  ASSERT_GE(sock, 3);
  const std::string out = tmp.File("fds.txt");
  // ls lists its own descriptors: the standard ones and the listing's own.
  ASSERT_TRUE(ProgramLauncher::Start("/bin/sh -c 'ls /proc/self/fd > " + out + ".tmp; mv " +
                                     out + ".tmp " + out + "'"));
  ASSERT_TRUE(WaitUntil([&] { return Exists(out); }, 10000));
  EXPECT_EQ(ReadWhole(out), "0\n1\n2\n3\n");
  ::close(file);
  ::close(sock);
}

}  // namespace
}  // namespace qmr
