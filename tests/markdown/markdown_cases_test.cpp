// Runs every example in tests/markdown/*.txt through the converter and compares bytes exactly.
// Format: a line of 32 backticks and " example", the Markdown, a line holding only ".", the
// HTML, and a closing line of 32 backticks; "## " headings name sections. In both parts "→"
// stands for a tab, "␍" for a CR, "␀" for a NUL byte and "␡" for the invalid byte 0xFF; a
// Markdown part whose last line ends in "⊣" has no final newline.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "markdown/markdown.h"

namespace quenzel::markdown {
namespace {

struct Case {
  std::string name;      // file, section and number, for the test name
  std::string location;  // file:line of the example
  std::string markdown;
  std::string html;
};

std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
  return s;
}

std::string decode(std::string s) {
  s = replaceAll(std::move(s), "→", "\t");
  s = replaceAll(std::move(s), "␍", "\r");
  s = replaceAll(std::move(s), "␀", std::string_view("\0", 1));
  s = replaceAll(std::move(s), "␡", "\xFF");
  return s;
}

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

std::vector<Case> loadCases() {
  const std::string fence(32, '`');
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(QUENZEL_MARKDOWN_CASES)) {
    if (entry.path().extension() == ".txt") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<Case> cases;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::string section = "Top";
    int number = 0;
    int lineNo = 0;
    int state = 0;  // 0 outside, 1 Markdown, 2 HTML
    Case current;
    while (std::getline(in, line)) {
      ++lineNo;
      if (state == 0) {
        if (line.rfind("## ", 0) == 0) {
          section = line.substr(3);
          number = 0;
        } else if (line == fence + " example") {
          state = 1;
          current = Case{};
          current.name = identifier(path.stem().string()) + identifier(section) + "N" +
                         std::to_string(++number);
          current.location = path.filename().string() + ":" + std::to_string(lineNo);
        }
      } else if (state == 1) {
        if (line == ".") {
          state = 2;
        } else if (line.size() >= 3 && line.compare(line.size() - 3, 3, "⊣") == 0) {
          current.markdown += line.substr(0, line.size() - 3);
        } else {
          current.markdown += line + "\n";
        }
      } else if (line == fence) {
        current.markdown = decode(current.markdown);
        current.html = decode(current.html);
        cases.push_back(current);
        state = 0;
      } else {
        current.html += line + "\n";
      }
    }
  }
  return cases;
}

class MarkdownCase : public testing::TestWithParam<Case> {};

TEST_P(MarkdownCase, RendersExactly) {
  const Case& c = GetParam();
  EXPECT_EQ(toHtml(c.markdown), c.html) << c.location;
}

INSTANTIATE_TEST_SUITE_P(Examples, MarkdownCase, testing::ValuesIn(loadCases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

TEST(MarkdownCases, CaseFilesAreFound) {
  EXPECT_GT(loadCases().size(), 100u);
}

}  // namespace
}  // namespace quenzel::markdown
