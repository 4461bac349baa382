/*
 * Runs decidePage over a table of request names and checks whether each is answered as a document,
 * a file or not found.
 */
#include <gtest/gtest.h>

#include "app.h"

namespace quenzel {
namespace {

TEST(DecidePage, SecondDotPieceDecides) {
  struct Case {
    const char* name;
    PageAnswer answer;
  };
  // With the name split at its dots, the second piece decides: "notes.final.md" gives "final", so
  // a file, and "a.md.bak" gives "md", so a document. Names without a dot are not found, as are
  // those starting with "../" or "/", whatever their pieces.
  const Case cases[] = {
      {"a.md", PageAnswer::document},
      {"a.md.bak", PageAnswer::document},
      {".md", PageAnswer::document},
      {"dir/b.md", PageAnswer::document},
      {"notes.final.md", PageAnswer::file},
      {"a.MD", PageAnswer::file},
      {"image.png", PageAnswer::file},
      {"docs.d", PageAnswer::file},
      {"a..md", PageAnswer::file},
      {"README", PageAnswer::notFound},
      {"docs", PageAnswer::notFound},
      {"ws", PageAnswer::notFound},
      {"../secret.md", PageAnswer::notFound},
      {"/etc/passwd.md", PageAnswer::notFound},
      // The pieces come from the whole name, directories included.
      {"v1.2/notes", PageAnswer::file},
      {"v1.md/notes", PageAnswer::file},
      {"v1/a.md", PageAnswer::document},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decidePage(c.name), c.answer) << c.name;
  }
}

}  // namespace
}  // namespace quenzel
