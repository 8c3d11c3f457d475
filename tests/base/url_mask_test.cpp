#include "base/url_mask.h"

#include <gtest/gtest.h>

namespace qmr {
namespace {

TEST(MaskCredentials, HidesThePasswordOnly) {
  EXPECT_EQ(MaskCredentials("rtsp://admin:Secr3t@192.0.2.10:554/stream1"),
            "rtsp://admin:***@192.0.2.10:554/stream1");
  // A password holding "#", "@" or ":" is hidden whole.
  EXPECT_EQ(MaskCredentials("rtsp://admin:pa#s@s:x@cam.local/live?x=1"),
            "rtsp://admin:***@cam.local/live?x=1");
  EXPECT_EQ(MaskCredentials("http://u:p@h"), "http://u:***@h");
  EXPECT_EQ(MaskCredentials("http://u:@h/"), "http://u:***@h/");
}

TEST(MaskCredentials, LeavesAddressesWithoutPasswordAlone) {
  for (const char* same :
       {"rtsp://admin@192.0.2.10/stream1", "rtsp://192.0.2.10:554/stream1",
        "http://cam.local/snap?user=a:b@c", "/home/me/videos/test.mp4", "/dev/video0",
        "pattern 640x480@15 motion=4", "", "rtsp://", "user:pw@host"}) {
    EXPECT_EQ(MaskCredentials(same), same) << same;
  }
}

}  // namespace
}  // namespace qmr
