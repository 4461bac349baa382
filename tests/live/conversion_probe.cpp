#include "tests/live/conversion_probe.h"

#include <atomic>
#include <string>
#include <string_view>

namespace {
std::atomic<std::uint64_t> calls{0};
}  // namespace

// The linker sends the callers' references to markdown::toHtml to the __wrap_ symbol and names
// the converter's own definition __real_. The names are the mangled ones, so a change of
// toHtml's signature fails the link instead of counting nothing.
// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" std::string
__real__ZN7quenzel8markdown6toHtmlB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEE(
    std::string_view markdown);
extern "C" std::string
__wrap__ZN7quenzel8markdown6toHtmlB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEE(
    std::string_view markdown) {
  calls.fetch_add(1, std::memory_order_relaxed);
  return __real__ZN7quenzel8markdown6toHtmlB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEE(
      markdown);
}
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)

namespace quenzel::live::probe {

std::uint64_t conversions() {
  return calls.load(std::memory_order_relaxed);
}

}  // namespace quenzel::live::probe
