// Content types by file extension: a built-in table for the common web types, overridden by the
// system's mime.types files, read once on first use. Every "text/..." type without a charset
// parameter gets "; charset=utf-8". Extensions include their dot (".png").
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quenzel::files {

class MimeTable {
 public:
  // The built-in table, then each of `files` in order (missing or unreadable ones skipped),
  // later entries replacing earlier ones.
  static MimeTable build(std::span<const std::string_view> files);

  // The type for an extension, looked up as written, then in ASCII lower case; empty if none.
  std::string_view lookup(std::string_view ext) const;

  // Adds one "type ext1 ext2 ..." line's worth; ignores malformed types.
  void add(std::string_view type, std::string_view extWithoutDot);
  // Reads a mime.types text: one type per line followed by its extensions, "#" comments.
  void addFileText(std::string_view text);

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;
  Map exact_;  // extensions as written in the source
  Map lower_;  // the same, lower-cased
};

// The system files consulted, in the order they are read.
std::span<const std::string_view> systemMimeFiles();

// The type for an extension from the program-wide table (built-in plus system files), built
// once, on first use, thread-safely. Empty when the extension is unknown.
std::string_view typeByExtension(std::string_view ext);

}  // namespace quenzel::files
