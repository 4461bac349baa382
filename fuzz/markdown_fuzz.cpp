// libFuzzer entry for the Markdown converter: the whole input is one Markdown document.
// Beyond the sanitizers' checks it holds the fragment's invariants: empty input gives an empty
// fragment, a non-empty fragment ends in exactly one newline, converting the same bytes twice
// gives the same bytes, the pieces writeHtml hands on join to the same bytes, and the byte
// scanners' vector path gives the same bytes as their one-byte-at-a-time reference path. A broken
// invariant aborts, so the fuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "markdown/markdown.h"
#include "markdown/scan.h"

namespace {

[[noreturn]] void fail(const char* what, std::size_t inputSize) {
  std::fprintf(stderr, "markdown_fuzz: %s (input of %zu bytes)\n", what, inputSize);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string html = quenzel::markdown::toHtml(text);
  if (text.empty() && !html.empty()) {
    fail("empty input gave a non-empty fragment", size);
  }
  if (!html.empty()) {
    if (html.back() != '\n') {
      fail("fragment does not end with a newline", size);
    }
    if (html.size() >= 2 && html[html.size() - 2] == '\n') {
      fail("fragment ends with more than one newline", size);
    }
  }
  if (quenzel::markdown::toHtml(text) != html) {
    fail("converting the same input twice gave different fragments", size);
  }
  std::string joined;
  quenzel::markdown::writeHtml(text, [&joined](std::string_view piece) { joined.append(piece); });
  if (joined != html) {
    fail("the pieces of the written fragment differ from the whole fragment", size);
  }
  quenzel::markdown::setScalarScanning(true);
  std::string reference = quenzel::markdown::toHtml(text);
  quenzel::markdown::setScalarScanning(false);
  if (reference != html) {
    fail("the vector scanners and the reference scanners gave different fragments", size);
  }
  return 0;
}
