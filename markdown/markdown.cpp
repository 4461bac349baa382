// The converter's entry. The HTML writer needs every link reference definition before its first
// link: a document whose definitions all stand in its closing run (or that has none) is parsed
// straight into the writer; any other takes one block pass into a log that gathers the
// definitions, replayed into the writer afterwards.
#include "markdown/markdown.h"

#include <sys/mman.h>

#include <cassert>
#include <cstdint>
#include <vector>

#include "markdown/block_log.h"
#include "markdown/block_parser.h"
#include "markdown/definitions.h"
#include "markdown/html_writer.h"
#include "markdown/internal.h"
#include "markdown/lines.h"

namespace quenzel::markdown {

namespace {

// Asks for huge pages under a large output buffer: filling it then takes a few page faults
// instead of thousands. Only a hint; nothing depends on it being granted.
void adviseHugePages(std::string& out) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  auto begin = reinterpret_cast<std::uintptr_t>(out.data());
  std::uintptr_t from = (begin + kHuge - 1) & ~(kHuge - 1);
  std::uintptr_t to = (begin + out.capacity()) & ~(kHuge - 1);
  if (to > from) {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is the buffer's own, rounded to a page
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
  }
}

// Parses text into sink; with assertions on, through NestingCheck, so the seam's contract is
// checked on every document.
template <BlockSink Sink>
void parseInto(Sink& sink, std::string_view text) {
#ifdef NDEBUG
  BlockParser<Sink>(sink).parseDocument(text);
#else
  NestingCheck<Sink> checked(sink);
  BlockParser<NestingCheck<Sink>>(checked).parseDocument(text);
  checked.finish();
#endif
}

#ifndef NDEBUG
bool sameDefinitions(const RefTable& a, const RefTable& b) {
  if (a.entries().size() != b.entries().size()) {
    return false;
  }
  bool same = true;
  a.entries().forEach([&](std::string_view key, const RefDef& def) {
    const RefDef* other = b.find(key);
    same = same && other != nullptr && other->url == def.url && other->title == def.title &&
           other->hasTitle == def.hasTitle;
  });
  return same;
}
#endif

#ifndef NDEBUG
// The fragment of markdown parsed whole into a writer of its own, for the checks below.
std::string wholeFragment(std::string_view markdown, const RefTable& refs) {
  std::string out;
  {
    HtmlWriter writer(out, refs);
    parseInto(writer, markdown);
  }
  return out;
}
#endif

// Writes a document whose definitions all stand in its closing run, tail, into writer, parsing it
// once; the run's definitions, tailDefs, go to refs first.
void writeDirect(std::string_view markdown, const DefinitionTail& tail,
                 const std::vector<RefDefLine>& tailDefs, RefTable& refs, HtmlWriter& writer) {
  for (const RefDefLine& d : tailDefs) {
    refs.define(d.id, d.url, d.title, d.hasTitle);
  }
  // An unindented closing run writes nothing and ends no block above it early or late: the
  // writer stops where it starts.
  std::string_view written = tail.unindented ? markdown.substr(0, tail.start) : markdown;
  parseInto(writer, written);
#ifndef NDEBUG
  RefTable whole(markdown);
  DefinitionCollector reference(whole);
  parseInto(reference, markdown);
  assert(sameDefinitions(refs, whole) && "the definitions differ from a whole block pass's");
  std::string part;
  {
    HtmlWriter toPart(part, refs);
    parseInto(toPart, written);
  }
  assert(part == wholeFragment(markdown, refs) && "the closing run changed the fragment");
#endif
}

// Writes any other document into writer: one block pass into a log, which gathers the
// definitions into refs, then the log replayed.
void writeThroughLog(std::string_view markdown, RefTable& refs, HtmlWriter& writer) {
  BlockLog log(markdown, refs);
  parseInto(log, markdown);
  log.replay(writer);
#ifndef NDEBUG
  // The replayed reports write what the block pass would have written itself.
  std::string replayed;
  {
    HtmlWriter toReplayed(replayed, refs);
    log.replay(toReplayed);
  }
  assert(replayed == wholeFragment(markdown, refs) &&
         "the replayed reports write another fragment");
#endif
}

// Converts markdown into writer, gathering its definitions into refs, which writer reads.
void convert(std::string_view markdown, RefTable& refs, HtmlWriter& writer) {
  std::vector<RefDefLine> tailDefs;
  DefinitionTail tail = definitionTail(markdown, tailDefs);
  // Every definition begins with a line holding "]:": without one above the closing run, that
  // run holds them all.
  if (mayHoldDefinitions(markdown.substr(0, tail.start))) {
    writeThroughLog(markdown, refs, writer);
  } else {
    writeDirect(markdown, tail, tailDefs, refs, writer);
  }
}

}  // namespace

std::string toHtml(std::string_view markdown) {
  std::string out;
  if (markdown.empty()) {
    return out;
  }
  RefTable refs(markdown);
  // Room for the usual growth from tags and entities; pages beyond what is written are never
  // touched, so the spare room costs address space, not memory.
  out.reserve(markdown.size() + markdown.size() / 2 + 64);
  if (out.capacity() >= (std::size_t{8} << 20)) {
    adviseHugePages(out);
  }
  HtmlWriter writer(out, refs);
  convert(markdown, refs, writer);
  // Layout invariant: a non-empty fragment ends in exactly one newline.
  assert(out.empty() || (out.back() == '\n' && (out.size() == 1 || out[out.size() - 2] != '\n')));
  return out;
}

void writeHtml(std::string_view markdown, const std::function<void(std::string_view)>& write) {
  if (markdown.empty()) {
    return;
  }
  RefTable refs(markdown);
  std::string out;
  out.reserve(2 * HtmlWriter::kFlushAt);
  HtmlWriter writer(out, refs, &write);
  convert(markdown, refs, writer);
  if (!out.empty()) {
    write(out);
  }
}

}  // namespace quenzel::markdown
