// The fuzz seed corpus, made from the converter's case files and a few bad-input shapes:
//   markdown_corpus CASES_DIR CORPUS_DIR            checks CORPUS_DIR holds exactly the seeds
//   markdown_corpus --write CASES_DIR CORPUS_DIR    writes them, removing every other file
// Each example of CASES_DIR/NAME.txt becomes NAME-NNN.md (its number in the file) holding its
// Markdown bytes, decoded by the case test's own reader. The check lists every seed missing,
// changed or left over and fails on any, so the corpus cannot drift from the cases.
#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include "base/file.h"
#include "tests/markdown/case_file.h"

namespace {

// Small forms of the shapes that trap converters; the benchmarks run them at full size.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int k = 0; k < n; ++k) {
    out.append(s);
  }
  return out;
}

std::map<std::string, std::string> shapes() {
  std::string backticks;
  for (int n = 1; n < 40; ++n) {
    backticks += "e" + std::string(static_cast<std::size_t>(n), '`');
  }
  using namespace std::string_literals;
  return {
      {"shape-nested-quotes", repeat(">", 40) + " a\n"},
      {"shape-nested-lists", repeat("- ", 40) + "a\n"},
      {"shape-open-brackets", repeat("[", 200) + "a\n"},
      {"shape-emph-openers", repeat("*a ", 200) + "\n"},
      {"shape-nested-emph", repeat("*a **a ", 30) + "b" + repeat(" a** a*", 30) + "\n"},
      {"shape-unclosed-links", repeat("[a](b", 100) + "\n"},
      {"shape-backticks", backticks + "\n"},
      {"shape-lt-no-gt", repeat("<a ", 100) + "\n"},
      {"shape-table-amplification",
       "|" + repeat("a|", 40) + "\n|" + repeat("---|", 40) + "\n" + repeat("|b|\n", 10)},
      {"shape-dup-heading-ids", repeat("# h {#x}\n\n", 20) + "# h {#x-1}\n"},
      {"shape-nul-bytes", "a\0b *c\0* `\0`\n\n\0\n"s},
      {"shape-invalid-utf8",
       "\xff\xfe \"q\xc3\" \xe2\x81 1\xe2\x81\x84"
       "2 \xc0\x80\n"},
      {"shape-crlf", "# T\r\n\r\n- a\r\n- b\r\n\r\n> q\r\n"},
      {"shape-no-final-newline", "a\n==="},
  };
}

// File name to bytes, for every seed.
std::map<std::string, std::string> seeds(const std::string& casesDir) {
  std::map<std::string, std::string> all;
  for (const auto& e : quenzel::markdown::cases::loadExamples(casesDir)) {
    char number[16];
    std::snprintf(number, sizeof number, "-%03d.md", e.numberInFile);
    all[e.file + number] = e.markdown;
  }
  for (auto& [name, bytes] : shapes()) {
    all[name + ".md"] = bytes;
  }
  return all;
}

// The names of the regular files in dir; false when it cannot be read.
bool listFiles(const std::string& dir, std::map<std::string, bool>& names) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    return false;
  }
  while (dirent* e = ::readdir(d)) {
    if (e->d_type == DT_REG) {
      names[e->d_name] = true;
    }
  }
  ::closedir(d);
  return true;
}

int check(const std::map<std::string, std::string>& want, const std::string& dir) {
  std::map<std::string, bool> have;
  if (!listFiles(dir, have)) {
    std::fprintf(stderr, "markdown_corpus: cannot read %s\n", dir.c_str());
    return 1;
  }
  int bad = 0;
  for (const auto& [name, bytes] : want) {
    if (have.erase(name) == 0) {
      std::fprintf(stderr, "missing seed: %s\n", name.c_str());
      ++bad;
      continue;
    }
    auto text = quenzel::readWholeFile(dir + "/" + name);
    if (!text || *text != bytes) {
      std::fprintf(stderr, "seed differs from its case: %s\n", name.c_str());
      ++bad;
    }
  }
  for (const auto& [name, _] : have) {
    std::fprintf(stderr, "seed of no case: %s\n", name.c_str());
    ++bad;
  }
  if (bad != 0) {
    std::fprintf(stderr,
                 "%d seeds out of date; run: markdown_corpus --write tests/markdown "
                 "fuzz/corpus\n",
                 bad);
    return 1;
  }
  std::printf("%zu seeds match the case files\n", want.size());
  return 0;
}

int write(const std::map<std::string, std::string>& want, const std::string& dir) {
  std::map<std::string, bool> have;
  if (!listFiles(dir, have)) {
    std::fprintf(stderr, "markdown_corpus: cannot read %s\n", dir.c_str());
    return 1;
  }
  for (const auto& [name, _] : have) {
    std::remove((dir + "/" + name).c_str());
  }
  for (const auto& [name, bytes] : want) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "markdown_corpus: cannot write %s/%s\n", dir.c_str(), name.c_str());
      return 1;
    }
  }
  std::printf("%zu seeds written to %s\n", want.size(), dir.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool writing = argc == 4 && std::string_view(argv[1]) == "--write";
  if (argc != 3 && !writing) {
    std::fprintf(stderr, "usage: %s [--write] CASES_DIR CORPUS_DIR\n", argv[0]);
    return 2;
  }
  std::string casesDir = argv[argc - 2];
  std::string corpusDir = argv[argc - 1];
  std::map<std::string, std::string> want = seeds(casesDir);
  if (want.size() <= shapes().size()) {
    std::fprintf(stderr, "markdown_corpus: no examples found in %s\n", casesDir.c_str());
    return 1;
  }
  return writing ? write(want, corpusDir) : check(want, corpusDir);
}
