// In-process converter throughput: each converter takes the whole document from memory and
// produces one finished string, the way the server uses ours. Ours runs beside the peer
// converters that are installed, input by input, so one run compares them on the same machine
// state. Process start-up and file reading are left out (bench/markdown.sh measures those).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_input.h"
#include "markdown/markdown.h"

#if QUENZEL_BENCH_MD4C
#include <md4c-html.h>
#endif
#if QUENZEL_BENCH_CMARK_GFM
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#endif

namespace {

using Converter = std::string (*)(std::string_view);

std::string convertOurs(std::string_view text) {
  return quenzel::markdown::toHtml(text);
}

#if QUENZEL_BENCH_MD4C
void appendTo(const MD_CHAR* text, MD_SIZE size, void* userdata) {
  static_cast<std::string*>(userdata)->append(text, size);
}

// The same parser flags as the shared md4c driver: tables, strikethrough, permissive autolinks.
// The output is reserved at 1.25 times the input, so the peer never pays for regrowth.
std::string convertMd4c(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  constexpr unsigned kFlags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_PERMISSIVEAUTOLINKS;
  if (md_html(text.data(), static_cast<MD_SIZE>(text.size()), appendTo, &out, kFlags, 0) != 0) {
    return {};
  }
  return out;
}
#endif

#if QUENZEL_BENCH_CMARK_GFM
// The options of `cmark-gfm -e table -e strikethrough -e autolink --smart --unsafe`; the parser
// and its extensions are set up per document, as the command does.
std::string convertCmarkGfm(std::string_view text) {
  constexpr int kOptions = CMARK_OPT_SMART | CMARK_OPT_UNSAFE;
  cmark_parser* parser = cmark_parser_new(kOptions);
  for (const char* name : {"table", "strikethrough", "autolink"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser, ext);
    }
  }
  cmark_parser_feed(parser, text.data(), text.size());
  cmark_node* doc = cmark_parser_finish(parser);
  char* html = cmark_render_html(doc, kOptions, cmark_parser_get_syntax_extensions(parser));
  std::string out = html != nullptr ? std::string(html) : std::string();
  std::free(html);
  cmark_node_free(doc);
  cmark_parser_free(parser);
  return out;
}
#endif

void runConverter(benchmark::State& state, Converter convert, const std::string* input) {
  std::size_t outBytes = 0;
  for (auto _ : state) {
    std::string html = convert(*input);
    outBytes = html.size();
    benchmark::DoNotOptimize(html.data());
    benchmark::ClobberMemory();
  }
  if (!input->empty() && outBytes == 0) {
    state.SkipWithError("converter produced no output");
    return;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input->size()));
  state.counters["out_bytes"] = static_cast<double>(outBytes);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty()           ? 0
         : v.size() % 2 == 1 ? v[v.size() / 2]
                             : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Seconds per conversion of input by convert, over a batch of about target seconds.
double timeBatch(Converter convert, const std::string& input, std::size_t batch) {
  auto start = std::chrono::steady_clock::now();
  for (std::size_t k = 0; k < batch; ++k) {
    std::string html = convert(input);
    benchmark::DoNotOptimize(html.data());
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count() / static_cast<double>(batch);
}

// Paired samples: each sample times a short batch of ours and, right after or before it (the
// order alternates), the same batch of md4c, so both see the same moment of a shared, noisy
// machine; the figure is the median of the per-sample ratios, with its quartiles.
void runPaired(const std::vector<std::string>& names, const std::vector<std::string>& inputs,
               int samples, Converter peer) {
  std::printf("%-12s %12s %12s %8s %13s\n", "input", "ours", "md4c", "ratio", "quartiles");
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    // A batch of about 5 ms, so the ratio of a small document is not a timer's resolution.
    double once = timeBatch(convertOurs, inputs[i], 1);
    auto batch = static_cast<std::size_t>(std::max(1.0, 0.005 / std::max(once, 1e-9)));
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> ratios;
    for (int k = 0; k < samples; ++k) {
      double a = 0;
      double b = 0;
      if (k % 2 == 0) {
        a = timeBatch(convertOurs, inputs[i], batch);
        b = timeBatch(peer, inputs[i], batch);
      } else {
        b = timeBatch(peer, inputs[i], batch);
        a = timeBatch(convertOurs, inputs[i], batch);
      }
      ours.push_back(a);
      theirs.push_back(b);
      ratios.push_back(a / b);
    }
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%-12s %9.4f ms %9.4f ms %8.2f %6.2f-%.2f\n", names[i].c_str(), median(ours) * 1e3,
                median(theirs) * 1e3, median(ratios), sorted[sorted.size() / 4],
                sorted[sorted.size() * 3 / 4]);
  }
  std::printf("(ratio: median over %d paired samples of ours/md4c; quartiles of those ratios)\n",
              samples);
}

}  // namespace

int main(int argc, char** argv) {
  // --paired=N: N paired samples against md4c per input instead of the Google Benchmark runs.
  int paired = 0;
  if (argc > 1 && std::strncmp(argv[1], "--paired=", 9) == 0) {
    paired = std::atoi(argv[1] + 9);
  }
  benchmark::Initialize(&argc, argv);
#if QUENZEL_BENCH_CMARK_GFM
  cmark_gfm_core_extensions_ensure_registered();
#endif
  struct Named {
    const char* name;
    Converter convert;
  };
  const std::vector<Named> converters = {
    {"ours", convertOurs},
#if QUENZEL_BENCH_MD4C
    {"md4c", convertMd4c},
#endif
#if QUENZEL_BENCH_CMARK_GFM
    {"cmark-gfm", convertCmarkGfm},
#endif
  };
  const std::vector<std::string> files = {"large.md", "docs/doc-5k.md", "docs/doc-50k.md",
                                          "docs/doc-250k.md", "docs/doc-500k.md"};
  const std::string dir = quenzel::bench::corpusDir();
  // Inputs live until the benchmarks have run; registration keeps pointers to them.
  std::vector<std::string> inputs;
  inputs.reserve(files.size());
  for (const std::string& file : files) {
    auto text = quenzel::bench::readInput(dir + "/" + file);
    if (!text) {
      std::fprintf(stderr, "markdown_bench: %s (set QUENZEL_BENCH_CORPUS)\n",
                   text.error().text().c_str());
      return 1;
    }
    inputs.push_back(std::move(text.value()));
  }
  if (paired > 0) {
#if QUENZEL_BENCH_MD4C
    std::vector<std::string> names;
    for (const std::string& file : files) {
      names.push_back(file.substr(file.rfind('/') + 1));
    }
    runPaired(names, inputs, paired, convertMd4c);
    return 0;
#else
    std::fprintf(stderr, "markdown_bench: --paired needs md4c\n");
    return 1;
#endif
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string base = files[i].substr(files[i].rfind('/') + 1);
    for (const Named& c : converters) {
      benchmark::RegisterBenchmark((base + "/" + c.name).c_str(), runConverter, c.convert,
                                   &inputs[i])
          ->Unit(benchmark::kMicrosecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
