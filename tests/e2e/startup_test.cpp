// Start-up of the real binary: the two stamped log lines, serving on :8080, and a second
// instance that cannot listen ending with the listen error and exit status 1.
#include <sys/wait.h>

#include <ctime>

#include "tests/e2e/checks.h"

namespace quenzel::e2e {
namespace {

std::string localStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

TEST(BinaryStartup, LogsTwoStampedLinesThenServes) {
  ServerProcess server;
  std::string before = localStamp();
  ASSERT_TRUE(server.start());
  std::string after = localStamp();

  std::string log = server.stderrText();
  std::vector<std::string> lines = logMessages(log);
  ASSERT_GE(lines.size(), 2u) << log;
  EXPECT_EQ(lines[0], "quenzel web server running") << log;
  EXPECT_EQ(lines[1], "port: 8080") << log;
  // The stamp is the local time of writing: "YYYY/MM/DD HH:MM:SS" sorts like time itself.
  std::string stamp = log.substr(0, 19);
  EXPECT_LE(before, stamp);
  EXPECT_GE(after, stamp);
  EXPECT_EQ(server.stdoutText(), "");

  auto r = get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(server.running());
  server.stop();
}

TEST(BinaryStartup, SecondInstanceFailsToListen) {
  ServerProcess first;
  ASSERT_TRUE(first.start());
  ServerProcess second;
  ASSERT_TRUE(second.launch());
  auto status = second.waitExit(Millis(10000));
  ASSERT_TRUE(status) << "the second instance did not end";
  ASSERT_TRUE(WIFEXITED(*status)) << "status " << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 1);

  std::string log = second.stderrText();
  std::vector<std::string> expected = {"quenzel web server running", "port: 8080",
                                       "listen tcp :8080: bind: address already in use"};
  EXPECT_EQ(logMessages(log), expected) << log;

  // The first instance is untouched and still answers.
  auto r = get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(first.running());
}

}  // namespace
}  // namespace quenzel::e2e
