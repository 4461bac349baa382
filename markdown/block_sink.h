// The seam between recognising blocks and writing them. BlockParser<Sink> (block_parser.h) reads
// each container's lines and reports what it finds to its sink, in document order: block starts
// and ends, and text runs whose inline content the sink renders. HtmlWriter (html_writer.h)
// writes the fragment; BlockLog (block_log.h) keeps the reports to replay into the writer and
// gathers the link reference definitions; DefinitionCollector (definitions.h) only gathers the
// definitions, the reference the converter's checks in builds with assertions compare with. The
// sink is a template parameter, so every report is a direct call and the reports a sink ignores
// compile to nothing.
#pragma once

#include <concepts>
#include <cstdint>
#include <string_view>

namespace quenzel::markdown {

// A table column's alignment, from its delimiter cell: "---", ":--", ":-:", "--:".
enum class Align : std::uint8_t { none, left, center, right };

enum class ListKind : std::uint8_t { bullet, ordered };

// What a sink takes. Every begin is matched by its end; blocks between them are its content.
// "text" is inline Markdown for the sink to render; raw, run, line, info and the parts of a
// definition are source bytes.
template <class S>
concept BlockSink = requires(S& sink, std::string_view s, int level, bool flag, ListKind kind,
                             Align align) {
  // Whether a block quote's or list item's content (its lines without markers) is parsed; if
  // not, the container is reported empty. Unless S::kWantsAllBlocks, it is first asked with
  // the container's lines as they stand, markers included, and the content is copied only when
  // that answer is yes; a sink must then not say no to lines whose content it wants.
  { sink.wantsBlocks(s) } -> std::same_as<bool>;
  { S::kWantsAllBlocks } -> std::convertible_to<bool>;
  // Whether the sink uses text: without it, a table's body rows are not reported (the table
  // still is, with its header row), as a sink that ignores text needs only where blocks end.
  { S::kTakesText } -> std::convertible_to<bool>;
  // Whether a text from a container's content is reported, where it is a copy of one stretch of
  // the document, as a view of that stretch instead of the parser's buffer, which it reuses: for
  // a sink that keeps texts past the report.
  { S::kWantsDocumentViews } -> std::convertible_to<bool>;
  sink.heading(level, s, s);  // level, text, and the id as written in "{#id}" or empty
  // Trimmed, never empty; flag: the text holds line ends and none follows a space, so none is a
  // hard break or drops one.
  sink.paragraph(s, flag);
  sink.thematicBreak();
  sink.htmlBlock(s);
  sink.beginCode(s);  // the info string's first word, or empty
  sink.codeText(s);   // whole lines with their newlines
  sink.codeLine(s);   // one line without its newline
  sink.endCode();
  sink.beginQuote();
  sink.endQuote();
  sink.beginList(kind);
  sink.beginItem(flag);  // loose
  sink.endItem();
  sink.endList(kind);
  sink.beginTable();
  sink.beginRow(flag);        // header
  sink.cell(s, align, flag);  // text, alignment, header
  sink.endRow(flag);          // header
  sink.endTable();
  sink.beginDefinitions();
  sink.term(s);
  sink.definition(s);
  sink.endDefinitions();
  sink.referenceDefinition(s, s, s, flag);  // id, url, title, hasTitle
};

// A sink that ignores every report; a sink that keeps only some derives from it and states just
// those. Its containers are never parsed unless the derived sink says otherwise.
struct IgnoringSink {
  static constexpr bool kWantsAllBlocks = false;
  static constexpr bool kTakesText = false;
  static constexpr bool kWantsDocumentViews = false;
  bool wantsBlocks(std::string_view /*content*/) const { return false; }
  void heading(int /*level*/, std::string_view /*text*/, std::string_view /*id*/) {}
  void paragraph(std::string_view /*text*/, bool /*plainLineEnds*/) {}
  void thematicBreak() {}
  void htmlBlock(std::string_view /*raw*/) {}
  void beginCode(std::string_view /*info*/) {}
  void codeText(std::string_view /*run*/) {}
  void codeLine(std::string_view /*line*/) {}
  void endCode() {}
  void beginQuote() {}
  void endQuote() {}
  void beginList(ListKind /*kind*/) {}
  void beginItem(bool /*loose*/) {}
  void endItem() {}
  void endList(ListKind /*kind*/) {}
  void beginTable() {}
  void beginRow(bool /*header*/) {}
  void cell(std::string_view /*text*/, Align /*align*/, bool /*header*/) {}
  void endRow(bool /*header*/) {}
  void endTable() {}
  void beginDefinitions() {}
  void term(std::string_view /*text*/) {}
  void definition(std::string_view /*text*/) {}
  void endDefinitions() {}
  void referenceDefinition(std::string_view /*id*/, std::string_view /*url*/,
                           std::string_view /*title*/, bool /*hasTitle*/) {}
};

}  // namespace quenzel::markdown
