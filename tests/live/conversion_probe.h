// Counts the Markdown conversions the code under test asks for: live_test is linked with every
// call of markdown::toHtml outside the converter routed through a counter (the linker's --wrap),
// so the product keeps no counter of its own for the tests.
#pragma once

#include <cstdint>

namespace quenzel::live::probe {

// The calls of markdown::toHtml made outside the converter in this process so far.
std::uint64_t conversions();

}  // namespace quenzel::live::probe
