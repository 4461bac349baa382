// Tests for the root file helpers: the red error lines of check and readFile (captured through
// a pipe), fileToHTML's empty fragments on failure, and readDir's order and forms.
#include "utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "base/console.h"
#include "tests/support/red_lines.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

namespace quenzel {
namespace {

namespace fs = std::filesystem;

// Runs each test inside a fresh temporary directory, with red lines captured.
class UtilsTest : public support::InTempDir {
 protected:
  // Everything written as red lines since the last call.
  std::string captured() { return redLines_.taken(); }
  static void writeFile(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
  }
  static std::string red(std::string_view line) { return support::RedLines::red(line); }

  support::RedLines redLines_;
};

TEST_F(UtilsTest, CheckWritesOnlyErrors) {
  check(std::nullopt);
  EXPECT_EQ(captured(), "");
  check(Error("open a.md: no such file or directory"));
  EXPECT_EQ(captured(), red("open a.md: no such file or directory"));
  // Conversions such as %s and %n must come out unchanged, which shows that the line is not used
  // as a printf format.
  check(Error("100%s %n done"));
  EXPECT_EQ(captured(), red("100%s %n done"));
}

TEST_F(UtilsTest, ReadFileFailuresWriteNameThenReason) {
  fs::create_directory("docs");
  writeFile("a.md", "x");
  struct Case {
    const char* path;
    const char* reason;
  };
  // The first word of the reason tells the step that failed: a directory is refused under "read",
  // while a path that runs through a regular file already fails under "open".
  const Case cases[] = {
      {"gone.md", "open gone.md: no such file or directory"},
      {"docs", "read docs: is a directory"},
      {"a.md/b.md", "open a.md/b.md: not a directory"},
      {"%s%n.md", "open %s%n.md: no such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readFile(c.path), "") << c.path;
    EXPECT_EQ(captured(), red(c.path) + red(c.reason)) << c.path;
  }
}

// Nothing but a regular file is read, and opening never waits: a FIFO without a writer would
// block open, one with a writer would block read, a device would never end.
TEST_F(UtilsTest, ReadFileRefusesWhatIsNotARegularFile) {
  ASSERT_EQ(::mkfifo("pipe.md", 0600), 0);
  ASSERT_EQ(::mkfifo("fed.md", 0600), 0);
  const int writer = ::open("fed.md", O_RDWR | O_NONBLOCK);  // a writer that never writes
  ASSERT_GE(writer, 0);
  fs::create_symlink("/dev/zero", "zero.md");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", (dir() / "sock.md").c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  struct Case {
    const char* path;
    const char* reason;
  };
  const Case cases[] = {
      {"pipe.md", "read pipe.md: not a regular file"},
      {"fed.md", "read fed.md: not a regular file"},
      {"zero.md", "read zero.md: not a regular file"},
      {"sock.md", "open sock.md: no such device or address"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(readFile(c.path), "") << c.path;
    EXPECT_EQ(captured(), red(c.path) + red(c.reason)) << c.path;
  }
  ::close(writer);
  ::close(sock);
}

// A name from a request reaches the console with its control characters escaped.
TEST_F(UtilsTest, ReadFileShowsControlCharactersOfTheNameEscaped) {
  // The name appears in both red lines, so both must be escaped: a raw newline would split a line,
  // and the ESC sequence would clear a terminal.
  EXPECT_EQ(readFile("a\x1b[2J\nb\t.md"), "");
  EXPECT_EQ(captured(), red("a\\x1b[2J\\nb\\t.md") +
                            red("open a\\x1b[2J\\nb\\t.md: no such file or directory"));
}

TEST_F(UtilsTest, ReadFilePermissionDenied) {
  writeFile("secret.md", "hidden");
  fs::permissions("secret.md", fs::perms::none);
  fs::permissions(dir(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  if (::geteuid() != 0) {
    EXPECT_EQ(readFile("secret.md"), "");
  } else {
    // File modes do not bind the superuser: read as an unprivileged user in a child process.
    EXPECT_EQ(support::runUnprivileged([] { return readFile("secret.md").empty(); }),
              support::Unprivileged::passed);
  }
  EXPECT_EQ(captured(), red("secret.md") + red("open secret.md: permission denied"));
}

TEST_F(UtilsTest, ReadFileReadsWholeFilesExactly) {
  std::string big(300000, 'x');
  // The explicit length 4 keeps the NUL, which would otherwise end the literal at once. The tail
  // checks that NUL, CRLF and a byte that is not UTF-8 survive.
  big += std::string("\0\r\n\xFF", 4);
  writeFile("big.md", big);
  writeFile("empty.md", "");
  EXPECT_EQ(readFile("big.md"), big);
  EXPECT_EQ(readFile("empty.md"), "");
  EXPECT_EQ(captured(), "");
}

// An empty file is text; a failure is none, reported as readFile reports it.
TEST_F(UtilsTest, ReadFileOrReportTellsAFailureFromAnEmptyFile) {
  writeFile("empty.md", "");
  writeFile("text.md", "# a\n");
  const std::optional<FileBytes> empty = readFileOrReport("empty.md");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->view(), "");
  EXPECT_EQ(readFileOrReport("text.md")->view(), "# a\n");
  EXPECT_EQ(captured(), "");
  EXPECT_FALSE(readFileOrReport("gone.md").has_value());
  EXPECT_EQ(captured(), red("gone.md") + red("open gone.md: no such file or directory"));
}

TEST_F(UtilsTest, FileToHtmlConvertsAndFailsToEmpty) {
  writeFile("notes.md", "# Notes\n\n*hi*\n");
  writeFile("empty.md", "");
  fs::create_directory("docs");
  EXPECT_EQ(fileToHTML("notes.md"), "<h1>Notes</h1>\n\n<p><em>hi</em></p>\n");
  EXPECT_EQ(fileToHTML("empty.md"), "");
  EXPECT_EQ(captured(), "");  // an empty file is no failure
  EXPECT_EQ(fileToHTML("gone.md"), "");
  EXPECT_EQ(captured(), red("gone.md") + red("open gone.md: no such file or directory"));
  EXPECT_EQ(fileToHTML("docs"), "");
  EXPECT_EQ(captured(), red("docs") + red("read docs: is a directory"));
}

TEST_F(UtilsTest, FileToHtmlReadsAfreshEachTime) {
  writeFile("live.md", "one\n");
  EXPECT_EQ(fileToHTML("live.md"), "<p>one</p>\n");
  // Both texts are four bytes long, so the file's size alone would not reveal the change.
  writeFile("live.md", "two\n");
  EXPECT_EQ(fileToHTML("live.md"), "<p>two</p>\n");
}

TEST_F(UtilsTest, ReadDirPreOrderByteOrder) {
  fs::create_directories("b/c");
  fs::create_directory("B");
  writeFile("a.md", "");
  writeFile("b/z.md", "");
  writeFile("b/c/d.md", "");
  writeFile("b/a.md", "");
  // Byte order puts B (0x42) before a (0x61). Each directory is followed by its contents before
  // its next sibling, so b/c/d.md comes before b/z.md.
  const std::vector<std::string> want = {".",      "B",   "a.md",     "b",
                                         "b/a.md", "b/c", "b/c/d.md", "b/z.md"};
  EXPECT_EQ(readDir("."), want);
  // The start is returned as given, with its slash, and entries are joined to it without a second
  // one.
  const std::vector<std::string> sub = {"b/", "b/a.md", "b/c", "b/c/d.md", "b/z.md"};
  EXPECT_EQ(readDir("b/"), sub);
}

TEST_F(UtilsTest, ReadDirListsLinksWithoutFollowing) {
  fs::create_directory("real");
  writeFile("real/x.md", "");
  fs::create_directory_symlink("real", "link");
  // The target is resolved from the link's own directory, so real/loop leads back to real;
  // following it would descend without end.
  fs::create_directory_symlink(".", "real/loop");
  const std::vector<std::string> want = {".", "link", "real", "real/loop", "real/x.md"};
  EXPECT_EQ(readDir("."), want);
}

TEST_F(UtilsTest, ReadDirOfMissingDirectoryIsJustTheStart) {
  // The start is listed even though nothing exists there, so the result is never empty here.
  const std::vector<std::string> want = {"gone"};
  EXPECT_EQ(readDir("gone"), want);
}

}  // namespace
}  // namespace quenzel
