// Error: a failure carried as a value, holding the final text shown to the user.
// System failures read like "open notes.md: no such file or directory": the operation, the
// object, and the system's message in lower case from our own errno table (strerror's texts are
// capitalised and vary by libc).
#pragma once

#include <string>
#include <string_view>

namespace quenzel {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}

  // "op name: message", for example sys("open", "a.md", ENOENT).
  static Error sys(std::string_view op, std::string_view name, int err);
  // The system's message alone, for example "no such file or directory".
  static Error fromErrno(int err);

  // Prefixes context: Error("bind: x").wrap("listen tcp :8080") reads "listen tcp :8080: bind: x".
  Error wrap(std::string_view context) const;

  const std::string& text() const { return text_; }
  // The errno this error was made from, or 0.
  int code() const { return code_; }

 private:
  std::string text_;
  int code_ = 0;
};

// The lower-case system message for an errno value ("errno 1234" for one we do not know).
std::string_view errnoText(int err);

}  // namespace quenzel
