#include "tests/live/conversion_probe.h"

#include <atomic>
#include <string>
#include <string_view>

namespace quenzel::live::probe {
namespace {
std::atomic<std::uint64_t> calls{0};
}  // namespace

// The linker sends the callers' references to markdown::toHtml to the __wrap_ symbol and names
// the converter's own definition __real_; the two functions here carry those symbol names. They
// are the mangled ones, so a change of toHtml's signature fails the link instead of counting
// nothing.
std::string realToHtml(std::string_view markdown) __asm__(
    "__real__ZN7quenzel8markdown6toHtmlB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEE");
std::string countedToHtml(std::string_view markdown) __asm__(
    "__wrap__ZN7quenzel8markdown6toHtmlB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEE");

std::string countedToHtml(std::string_view markdown) {
  calls.fetch_add(1, std::memory_order_relaxed);
  return realToHtml(markdown);
}

std::uint64_t conversions() {
  return calls.load(std::memory_order_relaxed);
}

}  // namespace quenzel::live::probe
