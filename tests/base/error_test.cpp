/*
 * Pins the exact texts and codes of Error values built from errno numbers, from a failed operation
 * on a named file and from Boost error codes, and what wrapping does to them.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <cerrno>

#include "base/error_code.h"

namespace quenzel {
namespace {

TEST(Error, SysReadsOperationNameAndMessage) {
  struct Case {
    const char* op;
    const char* name;
    int err;
    const char* text;
  };
  const Case cases[] = {
      {"open", "gone.md", ENOENT, "open gone.md: no such file or directory"},
      {"read", "docs", EISDIR, "read docs: is a directory"},
      {"open", "secret.md", EACCES, "open secret.md: permission denied"},
      {"open", "a.md/b.md", ENOTDIR, "open a.md/b.md: not a directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Error::sys(c.op, c.name, c.err).text(), c.text);
  }
}

TEST(Error, MessagesAreLowerCaseAndUnknownCodesStillRead) {
  EXPECT_EQ(Error::fromErrno(ENOSPC).text(), "no space left on device");
  EXPECT_EQ(Error::fromErrno(EMFILE).text(), "too many open files");
  EXPECT_EQ(Error::fromErrno(EADDRINUSE).text(), "address already in use");
  // A number without a message of its own still gives a readable text, "errno " and the number.
  EXPECT_EQ(Error::fromErrno(4321).text(), "errno 4321");
}

// Each wrap puts its context in front, so the last call ends up leftmost, while the code stays
// that of the innermost error.
TEST(Error, WrapPrefixesContextAndKeepsCode) {
  Error e = Error::fromErrno(EADDRINUSE).wrap("bind").wrap("listen tcp :8080");
  EXPECT_EQ(e.text(), "listen tcp :8080: bind: address already in use");
  EXPECT_EQ(e.code(), EADDRINUSE);
}

TEST(Error, LibraryCodesTakeOurTextForErrnoValuesAndTheirOwnOtherwise) {
  EXPECT_EQ(fromErrorCode(boost::asio::error::connection_reset).text(), "connection reset by peer");
  EXPECT_EQ(fromErrorCode(boost::asio::error::connection_reset).code(), ECONNRESET);
  EXPECT_EQ(fromErrorCode(boost::system::error_code(4321, boost::system::system_category())).text(),
            "errno 4321");
  // eof belongs to Asio's own category, not the system one, so its number must not be read as an
  // errno: the text stays the library's and the code is 0.
  const boost::system::error_code eof = boost::asio::error::eof;
  EXPECT_EQ(fromErrorCode(eof).text(), eof.message());
  EXPECT_EQ(fromErrorCode(eof).code(), 0);
}

}  // namespace
}  // namespace quenzel
