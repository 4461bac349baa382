// The newline layout of the fragment and the small tag writers shared by the block writers.
// Layout: every block ends with a newline, a block after a sibling in the same container is
// preceded by one more, and list items trim the newlines after their last block.
#include "markdown/internal.h"

namespace quenzel::markdown {

void writeBlockGap(std::string& out, std::size_t containerStart) {
  if (out.size() > containerStart) {
    out.push_back('\n');
  }
}

void trimNewlines(std::string& out, std::size_t floor) {
  std::size_t n = out.size();
  while (n > floor && out[n - 1] == '\n') {
    --n;
  }
  out.resize(n);
}

void writeCellOpen(std::string& out, bool header, int align) {
  static constexpr std::string_view kTh[] = {"<th>", "<th align=\"left\">", "<th align=\"center\">",
                                             "<th align=\"right\">"};
  static constexpr std::string_view kTd[] = {"<td>", "<td align=\"left\">", "<td align=\"center\">",
                                             "<td align=\"right\">"};
  out.append(header ? kTh[align] : kTd[align]);
}

}  // namespace quenzel::markdown
