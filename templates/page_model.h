// PageModel: the record that fills a page template. Templates name its fields ({{.Title}},
// {{.Content}}, {{.Nonce}}), so the fields keep the capitals those names use. LastMod is carried
// for completeness of the record: no handler sets it and no page text shows it. Nonce is the
// value of the page's script elements' nonce attributes, fresh for each response.
#pragma once

#include <chrono>
#include <string>

namespace quenzel {

struct PageModel {
  std::string Title;    // NOLINT(readability-identifier-naming): templates refer to it by name
  std::string Content;  // NOLINT(readability-identifier-naming): templates refer to it by name
  std::chrono::system_clock::time_point LastMod{};  // NOLINT(readability-identifier-naming): same
  std::string Nonce{};                              // NOLINT(readability-identifier-naming): same
};

}  // namespace quenzel
