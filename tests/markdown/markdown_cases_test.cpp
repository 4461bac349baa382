// Runs every example in tests/markdown/*.txt through the converter and compares bytes exactly
// (case_file.h describes the format).
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "markdown/markdown.h"
#include "tests/markdown/case_file.h"

namespace quenzel::markdown {
namespace {

// Letters and digits only, each word capitalised: "Code spans" -> "CodeSpans".
std::string identifier(std::string_view text) {
  std::string id;
  bool upper = true;
  for (char c : text) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      id.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
      upper = false;
    } else {
      upper = true;
    }
  }
  return id;
}

std::vector<cases::Example> loadCases() {
  return cases::loadExamples(QUENZEL_MARKDOWN_CASES);
}

class MarkdownCase : public testing::TestWithParam<cases::Example> {};

TEST_P(MarkdownCase, RendersExactly) {
  const cases::Example& c = GetParam();
  EXPECT_EQ(toHtml(c.markdown), c.html) << c.file << ".txt:" << c.line;
}

INSTANTIATE_TEST_SUITE_P(Examples, MarkdownCase, testing::ValuesIn(loadCases()),
                         [](const testing::TestParamInfo<cases::Example>& info) {
                           const cases::Example& c = info.param;
                           return identifier(c.file) + identifier(c.section) + "N" +
                                  std::to_string(c.number);
                         });

TEST(MarkdownCases, CaseFilesAreFound) {
  EXPECT_GT(loadCases().size(), 100u);
}

// Every case joined into one document several times over, so the fragment is handed on in
// many pieces, with lists, quotes and definitions across the points where it is.
TEST(MarkdownStream, PiecesJoinToTheWholeFragment) {
  std::string doc;
  while (doc.size() < 600'000) {
    for (const cases::Example& c : loadCases()) {
      doc += c.markdown;
      doc += "\n\n";
    }
  }
  std::string joined;
  std::size_t pieces = 0;
  writeHtml(doc, [&](std::string_view piece) {
    EXPECT_FALSE(piece.empty());
    joined.append(piece);
    ++pieces;
  });
  EXPECT_EQ(joined, toHtml(doc));
  EXPECT_GT(pieces, 5u);
}

}  // namespace
}  // namespace quenzel::markdown
