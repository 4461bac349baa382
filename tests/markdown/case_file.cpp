#include "tests/markdown/case_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace quenzel::markdown::cases {

namespace {

// Resumes after the inserted text, so a replacement is never itself searched. from must not be
// empty, since an empty match would be found without end.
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
  // The explicit length keeps the NUL; a bare literal would give an empty view and delete the
  // mark.
  s = replaceAll(std::move(s), "␀", std::string_view("\0", 1));
  s = replaceAll(std::move(s), "␡", "\xFF");
  return s;
}

}  // namespace

std::vector<Example> loadExamples(const std::string& dir) {
  const std::string fence(32, '`');
  const std::string_view noNewline = "⊣";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".txt") {
      files.push_back(entry.path());
    }
  }
  // Directory iteration order is unspecified.
  std::sort(files.begin(), files.end());
  std::vector<Example> examples;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::string section = "Top";
    int number = 0;
    int inFile = 0;
    int lineNo = 0;
    enum { outside, markdown, html } state = outside;
    Example current;
    while (std::getline(in, line)) {
      ++lineNo;
      if (state == outside) {
        if (line.rfind("## ", 0) == 0) {
          section = line.substr(3);
          number = 0;
        } else if (line == fence + " example") {
          state = markdown;
          current = Example{path.stem().string(), section, ++number, ++inFile, lineNo, {}, {}};
        }
      } else if (state == markdown) {
        if (line == ".") {
          state = html;
        } else if (std::string_view(line).ends_with(noNewline)) {
          // Dropping the mark adds no newline: "a⊣" followed by "b" gives "ab\n".
          current.markdown += line.substr(0, line.size() - noNewline.size());
        } else {
          current.markdown += line + "\n";
        }
      } else if (line == fence) {
        current.markdown = decode(current.markdown);
        current.html = decode(current.html);
        examples.push_back(current);
        state = outside;
      } else {
        current.html += line + "\n";
      }
    }
  }
  return examples;
}

}  // namespace quenzel::markdown::cases
