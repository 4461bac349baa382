// Whole writes: every byte reaches the reader across short writes, and a failure reads as the
// system's message after "write".
#include "base/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "base/unique_fd.h"

namespace quenzel {
namespace {

TEST(WriteAll, EveryByteArrivesThroughAPipeSmallerThanTheText) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  // A pipe of one page takes the text in many short writes.
  ASSERT_GT(::fcntl(writeEnd.get(), F_SETPIPE_SZ, 4096), 0);
  std::string text(1 << 20, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char>(i * 31 % 251);
  }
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
