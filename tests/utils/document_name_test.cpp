/*
 * Pins two rules of document names: each % becomes a slash, and a name is refused for a leading
 * slash or a whole .. component.
 */
#include "document_name.h"

#include <gtest/gtest.h>

namespace quenzel {
namespace {

TEST(DocumentName, PercentStandsForSlash) {
  EXPECT_EQ(documentName("notes%plan.md"), "notes/plan.md");
  EXPECT_EQ(documentName("a.md"), "a.md");
  EXPECT_EQ(documentName("%%x%"), "//x/");
}

TEST(DocumentName, RefusedNames) {
  struct Case {
    const char* name;
    bool refused;
  };
  // Dots inside a longer component pass: ..a.md and a../b.md are accepted, but a/.. is refused.
  const Case cases[] = {
      {"../secret.md", true}, {"/etc/passwd.md", true}, {"a/../b.md", true}, {"a/..", true},
      {"..", true},           {"a.md", false},          {"a/b.md", false},   {"./a.md", false},
      {"a//b.md", false},     {"..a.md", false},        {"a../b.md", false}, {"...", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isRefused(c.name), c.refused) << c.name;
  }
}

}  // namespace
}  // namespace quenzel
