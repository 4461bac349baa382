// Link reference definitions: the syntax of a definition line, the normal form of ids under which
// definitions are stored and looked up, the table that holds them, and a sink that only gathers
// them. Ids ignore case by Unicode simple case folding (one character to one), so a definition
// matches however its letters are cased, accented or not.
#pragma once

#include <cstddef>
#include <forward_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/block_sink.h"
#include "markdown/string_map.h"

namespace quenzel::markdown {

// A link reference definition as links use it: views into the document's text, or into the
// table's own copies where the definition was read from a container's content.
struct RefDef {
  std::string_view url;
  std::string_view title;
  bool hasTitle = false;
};

// White space inside reference ids: space, tab and line feed.
inline constexpr bool isIdSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n';
}

// True for the bytes that start a character or stand alone: every byte but a UTF-8 continuation
// byte. Case folding maps a character to one character and keeps every other byte, so the count
// of these bytes, an id's length in characters, is the same before and after it.
inline constexpr bool isIdUnit(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
}

// Sets key to id with every character case folded, every run of white space collapsed to one
// space and none at either end: the form under which definitions are stored and looked up.
// Returns the key's length in characters (see isIdUnit). Stops once the key is longer than limit
// characters, which then no definition can match. Bytes that are not UTF-8 stay as they are.
std::size_t normalizeRefId(std::string& key, std::string_view id,
                           std::size_t limit = static_cast<std::size_t>(-1));

// The document's link reference definitions under their normalised ids (normalizeRefId); a later
// definition of an id replaces the earlier one.
class RefTable {
 public:
  // text is the document: parts of a definition that lie in it are kept as views, others (read
  // from a container's content, which is copied without its markers) are copied.
  explicit RefTable(std::string_view text) : text_(text) {}

  // Stores a definition as written; id is normalised here.
  void define(std::string_view id, std::string_view url, std::string_view title, bool hasTitle);
  // The definition stored under key, a normalised id, or null.
  const RefDef* find(std::string_view key) const { return defs_.find(key); }
  bool empty() const { return defs_.empty(); }
  const StringMap<RefDef>& entries() const { return defs_; }
  // True when some stored id is units characters long (see isIdUnit); no id is longer than
  // maxIdUnits().
  bool hasIdUnits(std::size_t units) const { return units < idUnits_.size() && idUnits_[units]; }
  std::size_t maxIdUnits() const { return idUnits_.empty() ? 0 : idUnits_.size() - 1; }

 private:
  // part itself when it lies in the document's text, else a view of a copy the table keeps.
  std::string_view keep(std::string_view part);

  std::string_view text_;
  StringMap<RefDef> defs_;
  std::vector<bool> idUnits_;              // by length in characters: whether some id has it
  std::forward_list<std::string> copies_;  // its strings stay where they are as it grows
  std::string key_;
};

// Position of the next "]:" at or after from, or npos. Every definition holds one.
std::size_t findDefinitionMark(std::string_view b, std::size_t from);

// A link reference definition, as scanRefDef reads it.
struct RefDefLine {
  std::string_view id;
  std::string_view url;
  std::string_view title;
  bool hasTitle = false;
  std::size_t end = 0;  // where the next block starts
};

// Reads a link reference definition starting at the line at pos of b, whose line ends at e;
// nullopt when the lines hold none. The address or the title may stand on the next line.
std::optional<RefDefLine> scanRefDef(std::string_view b, std::size_t pos, std::size_t e);

// True when some line of b can begin a definition: a line holding "]:" whose first character
// past what container markers and indentation may stand before a block (spaces, tabs, ">", list
// markers) is "[". Without one, b holds no definition in any container.
bool mayHoldDefinitions(std::string_view b);

// The document's closing run of definitions: a run of lines, each empty or one whole one-line
// definition, that follows an empty line (or starts the text) and reaches the end, as reference
// lists at the end of a page do. Such lines are definitions wherever the lines above them leave
// off, so they can be read without a block pass.
struct DefinitionTail {
  std::size_t start = 0;  // the run's first line; the text's size when there is no run
  // Every definition line of the run starts with its "[": then no block above can take in any
  // of its lines (a list item only takes indented ones past an empty line), and the blocks
  // above end as they would at the end of the text.
  bool unindented = true;
};

// Finds the closing run of b, and appends its definitions to defs in document order.
DefinitionTail definitionTail(std::string_view b, std::vector<RefDefLine>& defs);

// Gathers link reference definitions; every other report is ignored. The converter gathers them
// with BlockLog; this sink's pass is what builds with assertions check that against.
class DefinitionCollector : public IgnoringSink {
 public:
  explicit DefinitionCollector(RefTable& refs) : refs_(refs) {}

  // Only content holding "]:", as every definition does, can add one; a container's lines
  // hold it whenever their content does.
  bool wantsBlocks(std::string_view content) const {
    return findDefinitionMark(content, 0) != std::string_view::npos;
  }
  // A later definition of the same id replaces an earlier one.
  void referenceDefinition(std::string_view id, std::string_view url, std::string_view title,
                           bool hasTitle) {
    refs_.define(id, url, title, hasTitle);
  }

 private:
  RefTable& refs_;
};

}  // namespace quenzel::markdown
