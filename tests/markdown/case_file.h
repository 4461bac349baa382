// The converter's case files, tests/markdown/*.txt, read as the case test and the fuzz corpus
// both take them: the one reader of their format, so the seeds and the cases cannot disagree.
// Format: a line of 32 backticks and " example", the Markdown, a line holding only ".", the
// HTML, and a closing line of 32 backticks; "## " headings name sections. In both parts "→"
// stands for a tab, "␍" for a CR, "␀" for a NUL byte and "␡" for the invalid byte 0xFF; a
// Markdown part whose last line ends in "⊣" has no final newline.
#pragma once

#include <string>
#include <vector>

namespace quenzel::markdown::cases {

struct Example {
  std::string file;      // the case file's name without ".txt"
  std::string section;   // the "## " heading above it, "Top" before the first
  int number = 0;        // its number within the section, from 1
  int numberInFile = 0;  // its number within the file, from 1
  int line = 0;          // the line of its opening fence
  std::string markdown;  // decoded bytes
  std::string html;      // decoded bytes
};

// Every example of every *.txt file directly in dir, files in name order, examples in file
// order. No file at all gives an empty list.
std::vector<Example> loadExamples(const std::string& dir);

}  // namespace quenzel::markdown::cases
