// The shared renderings' reading of a file: a writer at work (the file found empty) asks for the
// settle and a second look, while a file that cannot be read is reported once and stands at
// once, with its red lines captured.
#include "live/rendering.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/red_lines.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace quenzel::live {
namespace {

namespace fs = std::filesystem;

class RenderingTest : public support::InTempDir {
 protected:
  std::string captured() { return redLines_.taken(); }
  static std::string red(std::string_view line) { return support::RedLines::red(line); }

  support::RedLines redLines_;
};

// The first look at name, through a watcher of its own.
Rendering firstLook(const std::string& name) {
  boost::asio::io_context io;
  auto w = watch::Watcher::create(io.get_executor());
  EXPECT_TRUE(w.has_value());
  if (!w) {
    return {};
  }
  SharedRendering file(name, **w);
  return file.render(ChangeKey{1, 0});
}

TEST_F(RenderingTest, AnEmptyFileIsLookedAtAgainAfterTheSettle) {
  std::ofstream("a.md").flush();
  boost::asio::io_context io;
  auto w = watch::Watcher::create(io.get_executor());
  ASSERT_TRUE(w.has_value());
  SharedRendering file("a.md", **w);
  const Rendering first = file.render(ChangeKey{1, 0});
  EXPECT_TRUE(first.unsettled);
  const Rendering second = file.render(ChangeKey{1, first.reading});
  EXPECT_FALSE(second.unsettled);
  EXPECT_EQ(*second.html, "");
  EXPECT_EQ(captured(), "");
}

// A file that cannot be read is no writer at work: no settle, no second look, and its failure
// reported once. The name that is not there fails the same way.
TEST_F(RenderingTest, AFileThatCannotBeReadIsReportedOnceAndStands) {
  const Rendering missing = firstLook("gone.md");
  EXPECT_FALSE(missing.unsettled);
  EXPECT_EQ(*missing.html, "");
  EXPECT_EQ(captured(), red("gone.md") + red("open gone.md: no such file or directory"));

  std::ofstream("secret.md") << "# hidden\n";
  fs::permissions("secret.md", fs::perms::none);
  fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  // File modes do not bind the superuser: it looks as an unprivileged user.
  const support::Unprivileged outcome = support::runUnprivileged([] {
    const Rendering r = firstLook("secret.md");
    return !r.unsettled && r.html && r.html->empty();
  });
  if (outcome == support::Unprivileged::cannotDrop) {
    GTEST_SKIP() << "running as root and cannot drop to an unprivileged user";
  }
  EXPECT_EQ(outcome, support::Unprivileged::passed);
  EXPECT_EQ(captured(), red("secret.md") + red("open secret.md: permission denied"));
}

}  // namespace
}  // namespace quenzel::live
