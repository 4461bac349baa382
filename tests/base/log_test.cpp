#include "base/log.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <ctime>

namespace quenzel {
namespace {

class LogFormat : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

TEST_F(LogFormat, StampsLocalDateAndTimeAndAddsNewlineOnce) {
  const std::time_t when = 1608422400 + 3723;  // 2020-12-20 01:02:03 UTC
  EXPECT_EQ(log::formatLine(when, "port: 8080"), "2020/12/20 01:02:03 port: 8080\n");
  EXPECT_EQ(log::formatLine(when, "done\n"), "2020/12/20 01:02:03 done\n");
  EXPECT_EQ(log::formatLine(when, ""), "2020/12/20 01:02:03 \n");
  // Directives and inner newlines are text, not formatting.
  EXPECT_EQ(log::formatLine(when, "%s %d\nx"), "2020/12/20 01:02:03 %s %d\nx\n");
}

TEST_F(LogFormat, FollowsTheTimeZone) {
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  EXPECT_EQ(log::formatLine(1608422400, "x"), "2020/12/20 09:00:00 x\n");
}

}  // namespace
}  // namespace quenzel
