// The HTML sink: writes each block the parser reports into the fragment, renders text runs
// through the inline renderer, and owns the newline layout and the heading ids. Layout: every
// block ends with a newline, a block after a sibling in the same container is preceded by one
// more, and list items trim the newlines after their last block.
#include "markdown/html_writer.h"

#include <cassert>
#include <functional>

#include "markdown/internal.h"

namespace quenzel::markdown {

namespace {

// Opening tags of table cells, by alignment (in Align's order).
constexpr std::string_view kTh[] = {"<th>", "<th align=\"left\">", "<th align=\"center\">",
                                    "<th align=\"right\">"};
constexpr std::string_view kTd[] = {"<td>", "<td align=\"left\">", "<td align=\"center\">",
                                    "<td align=\"right\">"};

}  // namespace

HtmlWriter::HtmlWriter(std::string& out, const RefTable& refs, const Flush* flush)
    : out_(out), flush_(flush), inlines_(out, refs, typo_) {
  frames_[0].start = out.size();
}

void HtmlWriter::handOn() {
  (*flush_)(out_);
  flushed_ += out_.size();
  out_.clear();
}

void HtmlWriter::enter(bool tight) {
  assert(depth_ + 1 < frames_.size());
  ++depth_;
  frames_[depth_].start = written();
  frames_[depth_].tight = tight;
}

void HtmlWriter::heading(int level, std::string_view text, std::string_view id) {
  writeGap();
  char open[] = "<h0";
  open[2] = static_cast<char>('0' + level);
  out_.append(open, 3);
  if (!id.empty()) {
    out_.append(" id=\"");
    writeUniqueId(id);
    out_.push_back('"');
  }
  out_.push_back('>');
  inlines_.render(text);
  char close[] = "</h0>\n";
  close[3] = static_cast<char>('0' + level);
  out_.append(close, 6);
}

void HtmlWriter::paragraph(std::string_view text, bool plainLineEnds) {
  writeGap();
  if (frames_[depth_].tight) {
    inlines_.render(text, plainLineEnds);
    out_.push_back('\n');
  } else {
    out_.append("<p>");
    inlines_.render(text, plainLineEnds);
    out_.append("</p>\n");
  }
}

void HtmlWriter::thematicBreak() {
  writeGap();
  out_.append("<hr />\n");
}

void HtmlWriter::htmlBlock(std::string_view raw) {
  writeGap();
  out_.append(raw);
  out_.push_back('\n');
}

void HtmlWriter::beginCode(std::string_view info) {
  writeGap();
  out_.append("<pre><code");
  if (!info.empty()) {
    out_.append(" class=\"language-");
    // Unescaped by the dialect's rule: the info word is copied as written, like raw HTML.
    out_.append(info);
    out_.push_back('"');
  }
  out_.push_back('>');
}

void HtmlWriter::beginQuote() {
  writeGap();
  out_.append("<blockquote>\n");
  enter(false);
}

void HtmlWriter::endQuote() {
  leave();
  out_.append("</blockquote>\n");
}

void HtmlWriter::beginList(ListKind kind) {
  writeGap();
  out_.append(kind == ListKind::ordered ? "<ol>\n" : "<ul>\n");
  enter(false);
}

void HtmlWriter::beginItem(bool loose) {
  // Loose items are separated by an empty line.
  if (loose && written() > frames_[depth_].start) {
    out_.push_back('\n');
  }
  out_.append("<li>");
  enter(!loose);
}

void HtmlWriter::endItem() {
  // The last block of an item is not followed by a newline. Nothing of an item is handed on
  // before it ends, so its start lies in out_.
  std::size_t n = out_.size();
  std::size_t start = frames_[depth_].start - flushed_;
  while (n > start && out_[n - 1] == '\n') {
    --n;
  }
  out_.resize(n);
  leave();
  out_.append("</li>\n");
}

void HtmlWriter::endList(ListKind kind) {
  leave();
  out_.append(kind == ListKind::ordered ? "</ol>\n" : "</ul>\n");
}

void HtmlWriter::beginTable() {
  writeGap();
  out_.append("<table>\n<thead>\n");
}

void HtmlWriter::beginRow(bool /*header*/) {
  out_.append("<tr>\n");
}

void HtmlWriter::cell(std::string_view text, Align align, bool header) {
  auto a = static_cast<std::size_t>(align);
  out_.append(header ? kTh[a] : kTd[a]);
  inlines_.render(text);
  out_.append(header ? "</th>\n" : "</td>\n");
}

void HtmlWriter::endRow(bool header) {
  // The one header row closes the head and opens the body, which is written even when empty.
  out_.append(header ? "</tr>\n</thead>\n\n<tbody>\n" : "</tr>\n");
}

void HtmlWriter::beginDefinitions() {
  writeGap();
  out_.append("<dl>\n");
}

void HtmlWriter::term(std::string_view text) {
  out_.append("<dt>");
  inlines_.render(text);
  out_.append("</dt>\n");
}

void HtmlWriter::definition(std::string_view text) {
  out_.append("<dd>");
  inlines_.render(text);
  out_.append("</dd>\n");
}

void HtmlWriter::writeUniqueId(std::string_view raw) {
  bool fresh = false;
  int& uses = ids_.findOrInsert(raw, fresh);
  // Unescaped by the dialect's rule: the id is copied as written, like raw HTML.
  if (fresh) {
    out_.append(raw);
    return;
  }
  std::string& candidate = idScratch_;
  candidate.assign(raw);
  candidate.push_back('-');
  char digits[16];
  int n = ++uses;
  std::size_t len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0) {
    candidate.push_back(digits[--len]);
  }
  // One look-up per attempt: the insertion itself tells whether the form was taken.
  for (;;) {
    ids_.findOrInsert(candidate, fresh);
    if (fresh) {
      out_.append(candidate);
      return;
    }
    candidate.append("-1");
  }
}

}  // namespace quenzel::markdown
