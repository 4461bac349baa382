// Growth runs of adversarial Markdown shapes: each shape is built at sizes from 4 KiB to 1 MiB
// and Google Benchmark fits the time to a straight line in the input size (the BigO and RMS rows
// of each family). A linear converter keeps bytes_per_second flat and the RMS small; a shape that
// makes it super-linear shows as falling throughput and a large RMS.
// The shapes are those that trap naive converters: deep nesting, openers that never close, many
// distinct backtick run lengths, bracket soups, one huge paragraph, repeated heading ids.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "markdown/markdown.h"

namespace {

// Repeats unit until the text holds at least n bytes, then appends tail.
std::string repeatTo(std::size_t n, std::string_view unit, std::string_view tail = "\n") {
  std::string s;
  s.reserve(n + unit.size() + tail.size());
  while (s.size() < n) {
    s.append(unit);
  }
  s.append(tail);
  return s;
}

std::string nestedQuotes(std::size_t n) {
  return repeatTo(n, ">", " a\n");
}
std::string nestedLists(std::size_t n) {
  return repeatTo(n, "- ", "a\n");
}
std::string emphOpeners(std::size_t n) {
  return repeatTo(n, "*a ");
}
std::string openBrackets(std::size_t n) {
  return repeatTo(n, "[", "a\n");
}
std::string bracketA(std::size_t n) {
  return repeatTo(n, "[a");
}
std::string unclosedLinks(std::size_t n) {
  return repeatTo(n, "[a](b");
}
std::string ltNoGt(std::size_t n) {
  return repeatTo(n, "<a ");
}
std::string headingIds(std::size_t n) {
  return repeatTo(n, "# h {#x}\n\n", "");
}

// n/2 '[' then n/2 ']' around one letter: brackets that all match, nested as deep as they go.
std::string nestedBrackets(std::size_t n) {
  return std::string(n / 2, '[') + "a" + std::string(n / 2, ']') + "\n";
}

// Emphasis openers of both widths, then as many closers: "*a **a " ... "b" ... " a** a*".
std::string nestedEmph(std::size_t n) {
  std::size_t k = n / 14 + 1;
  std::string s;
  s.reserve(14 * k + 2);
  for (std::size_t i = 0; i < k; ++i) {
    s.append("*a **a ");
  }
  s.append("b");
  for (std::size_t i = 0; i < k; ++i) {
    s.append(" a** a*");
  }
  s.append("\n");
  return s;
}

// Runs of 1, 2, 3, ... backticks, each after a letter, so no run has a partner of its length:
// a converter that searches ahead for each run's closer does quadratic work here.
std::string backtickRuns(std::size_t n) {
  std::string s;
  s.reserve(n + 4096);
  for (std::size_t run = 1; s.size() < n; ++run) {
    s.push_back('e');
    s.append(run, '`');
  }
  s.push_back('\n');
  return s;
}

// One paragraph of prose lines with inline markup of every kind and no empty line.
std::string longParagraph(std::size_t n) {
  static constexpr std::string_view kWords[] = {
      "the",     "quick", "brown",   "fox",    "jumps", "over",      "lazy",     "dog",
      "writers", "their", "preview", "render", "pages", "documents", "markdown", "tables"};
  static constexpr std::string_view kInline[] = {"\"quoted words\"",
                                                 "it's",
                                                 "--",
                                                 "...",
                                                 "1/2",
                                                 "(c)",
                                                 "*emphasis*",
                                                 "**strong**",
                                                 "`code span`",
                                                 "~~struck~~",
                                                 "_under_",
                                                 "[a link](http://example.com/page \"T\")",
                                                 "<span>raw</span>",
                                                 "&amp;",
                                                 "\\*",
                                                 "http://example.org/path/to/page"};
  std::string s;
  s.reserve(n + 128);
  std::uint32_t seed = 20261220;
  auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  while (s.size() < n) {
    std::size_t lineStart = s.size();
    s.append("Start");
    while (s.size() - lineStart < 72) {
      s.push_back(' ');
      std::uint32_t r = next();
      s.append(r % 5 == 0 ? kInline[(r >> 4) % 16] : kWords[(r >> 4) % 16]);
    }
    s.push_back('\n');
  }
  return s;
}

// One pipe table with aligned columns and inline markup in the cells.
std::string bigTable(std::size_t n) {
  std::string s = "| Name | Count | Link | Notes |\n|:-----|:----:|-----:|------|\n";
  s.reserve(n + 128);
  for (std::size_t i = 0; s.size() < n; ++i) {
    s.append("| item *").append(std::to_string(i)).append("* | ").append(std::to_string(i * 7));
    s.append(" | http://example.com/").append(std::to_string(i));
    s.append(" | `code` and \"quoted\" -- text \\| pipe |\n");
  }
  return s;
}

void runShape(benchmark::State& state, std::string (*make)(std::size_t)) {
  const std::string input = make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string html = quenzel::markdown::toHtml(input);
    benchmark::DoNotOptimize(html.data());
    benchmark::ClobberMemory();
  }
  state.SetComplexityN(static_cast<int64_t>(input.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// A header of k columns over k body rows of one cell each: the output holds k * k cells, since
// missing cells are written empty, so this family is fitted against the output size.
void runTableAmplification(benchmark::State& state) {
  const auto k = static_cast<std::size_t>(state.range(0));
  std::string input = "|";
  for (std::size_t i = 0; i < k; ++i) {
    input.append("a|");
  }
  input.append("\n|");
  for (std::size_t i = 0; i < k; ++i) {
    input.append("---|");
  }
  input.append("\n");
  for (std::size_t i = 0; i < k; ++i) {
    input.append("|b|\n");
  }
  std::size_t outBytes = 0;
  for (auto _ : state) {
    std::string html = quenzel::markdown::toHtml(input);
    outBytes = html.size();
    benchmark::DoNotOptimize(html.data());
    benchmark::ClobberMemory();
  }
  state.SetComplexityN(static_cast<int64_t>(outBytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * outBytes));
  state.counters["out_bytes"] = static_cast<double>(outBytes);
}

BENCHMARK(runTableAmplification)
    ->RangeMultiplier(2)
    ->Range(64, 2048)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity(benchmark::oN);

#define QUENZEL_GROWTH(name)              \
  BENCHMARK_CAPTURE(runShape, name, name) \
      ->RangeMultiplier(4)                \
      ->Range(1 << 12, 1 << 20)           \
      ->Unit(benchmark::kMicrosecond)     \
      ->Complexity(benchmark::oN)

QUENZEL_GROWTH(nestedQuotes);
QUENZEL_GROWTH(nestedLists);
QUENZEL_GROWTH(emphOpeners);
QUENZEL_GROWTH(nestedEmph);
QUENZEL_GROWTH(openBrackets);
QUENZEL_GROWTH(bracketA);
QUENZEL_GROWTH(nestedBrackets);
QUENZEL_GROWTH(unclosedLinks);
QUENZEL_GROWTH(ltNoGt);
QUENZEL_GROWTH(backtickRuns);
QUENZEL_GROWTH(longParagraph);
QUENZEL_GROWTH(bigTable);
QUENZEL_GROWTH(headingIds);

}  // namespace

BENCHMARK_MAIN();
