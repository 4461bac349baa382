// Whole reads: every byte of a regular file, whatever size its caller saw, and of a pipe; whole
// writes: every byte reaches the reader across short writes, and a failure reads as the
// system's message after "write".
#include "base/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace quenzel {
namespace {

// The bytes 0..250 over and over, n of them.
std::string pattern(std::size_t n) {
  std::string text(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    text[i] = static_cast<char>(i * 31 % 251);
  }
  return text;
}

// A regular file is read whole also when the size its caller took from fstat is out of date
// (the file grew or shrank since), after the bytes the buffer already holds.
TEST(ReadAll, ARegularFileWholeWhateverSizeWasSeen) {
  const std::string text = pattern(300000);
  FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
  ASSERT_EQ(std::fflush(f), 0);
  const int fd = ::fileno(f);
  const std::vector<std::optional<std::size_t>> seen = {std::nullopt, 0,      1,      4095,
                                                        299999,       300000, 300001, 1000000};
  for (const std::optional<std::size_t>& size : seen) {
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    FileBytes got;
    ASSERT_TRUE(readAll(fd, "f", got, size).has_value());
    EXPECT_TRUE(got.view() == text) << size.value_or(-1);
  }
  ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
  std::string appended = "before:";
  ASSERT_TRUE(readAll(fd, "f", appended).has_value());
  EXPECT_TRUE(appended == "before:" + text);
  std::fclose(f);
}

TEST(ReadAll, APipeToItsEndAndAFailureNamed) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  const std::string text = pattern(1 << 20);
  std::thread writer([&] {
    EXPECT_TRUE(writeAll(writeEnd.get(), text).has_value());
    writeEnd.reset();
  });
  FileBytes got;
  const Result<void> read = readAll(readEnd.get(), "pipe", got);
  writer.join();
  EXPECT_TRUE(read.has_value());
  EXPECT_TRUE(got.view() == text);
  const Result<void> bad = readAll(-1, "gone.md", got);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "read gone.md: bad file descriptor");
}

TEST(WriteAll, EveryByteArrivesThroughAPipeSmallerThanTheText) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  // A pipe of one page takes the text in many short writes.
  ASSERT_GT(::fcntl(writeEnd.get(), F_SETPIPE_SZ, 4096), 0);
  const std::string text = pattern(1 << 20);
  std::string got;
  std::thread reader([&] {
    char buf[1000];
    ssize_t n;
    while ((n = ::read(readEnd.get(), buf, sizeof buf)) > 0) {
      got.append(buf, static_cast<std::size_t>(n));
    }
  });
  const Result<void> written = writeAll(writeEnd.get(), text);
  writeEnd.reset();
  reader.join();
  EXPECT_TRUE(written.has_value());
  EXPECT_EQ(got, text);
}

TEST(WriteAll, FailuresNameTheWriteAndTheReason) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  // Nothing can be written to the end a pipe reads from.
  const Result<void> wrongEnd = writeAll(readEnd.get(), "x");
  ASSERT_FALSE(wrongEnd.has_value());
  EXPECT_EQ(wrongEnd.error().text(), "write: bad file descriptor");
  const Result<void> closed = writeAll(-1, "x");
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error().text(), "write: bad file descriptor");
  // Nothing to write succeeds without a call.
  EXPECT_TRUE(writeAll(-1, "").has_value());
}

}  // namespace
}  // namespace quenzel
