// The document-name rules: "%" for "/", the names that are refused, and what the page route
// answers for a name.
#include "document_name.h"

#include <gtest/gtest.h>

namespace quenzel {
namespace {

TEST(DocumentName, PercentStandsForSlash) {
  EXPECT_EQ(documentName("notes%plan.md"), "notes/plan.md");
  EXPECT_EQ(documentName("a.md"), "a.md");
  // Each percent sign becomes one slash, so leading, doubled and trailing slashes all stay;
  // nothing is collapsed or trimmed.
  EXPECT_EQ(documentName("%%x%"), "//x/");
}

TEST(DocumentName, RefusedNames) {
  struct Case {
    const char* name;
    bool refused;
  };
  // A name is refused when it starts with a slash or when a whole element between slashes is "..".
  // Dots that are only part of an element pass, as in "a../b.md", and so do "." and empty
  // elements.
  const Case cases[] = {
      {"../secret.md", true}, {"/etc/passwd.md", true}, {"a/../b.md", true}, {"a/..", true},
      {"..", true},           {"a.md", false},          {"a/b.md", false},   {"./a.md", false},
      {"a//b.md", false},     {"..a.md", false},        {"a../b.md", false}, {"...", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isRefused(c.name), c.refused) << c.name;
  }
}

// Refusal outranks the dot rule: "docs/../a.md" ends in an element that alone gives a document,
// yet the answer is notFound.
TEST(DecidePage, SecondDotPieceDecides) {
  struct Case {
    const char* name;
    PageAnswer answer;
  };
  // The piece after the first dot must be exactly "md", case included: "a.md.bak" is a document,
  // while "notes.final.md" gives "final" and "a..md" gives an empty piece, so both are files. With
  // no dot there is no second piece, hence notFound.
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
      // Only the last element decides; directories in the name play no part.
      {"v1.2/notes", PageAnswer::notFound},
      {"v1.md/notes", PageAnswer::notFound},
      {"v1.2/notes.md", PageAnswer::document},
      {"v1.2/img.png", PageAnswer::file},
      {"v1/a.md", PageAnswer::document},
      {"docs/img/d.png", PageAnswer::file},
      {"a.md/b", PageAnswer::notFound},
      {"docs/.md", PageAnswer::document},
      {"x.y/a.MD", PageAnswer::file},
      {"docs/../a.md", PageAnswer::notFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decidePage(c.name), c.answer) << c.name;
  }
}

}  // namespace
}  // namespace quenzel
