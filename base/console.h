// Red error lines on standard output. With colours on, a line is ESC[31m, the message, a newline
// if the message lacks one, then ESC[0m; with colours off only the message and the newline.
// Colours are decided once at start: off when TERM is exactly "dumb", otherwise on only when
// standard output is a terminal. The message is written literally in one write(2).
#pragma once

#include <string>
#include <string_view>

namespace quenzel::console {

// The bytes of one red error line.
std::string formatRed(std::string_view message, bool colour);

// The decision for a given TERM value (nullptr when unset) and terminal test.
bool decideColour(const char* term, bool stdoutIsTerminal);

// Writes one red error line to standard output (or to the descriptor set below).
void red(std::string_view message);

// Sends later red error lines to fd instead of standard output; the colour decision stays the
// one taken at start. Used by tools whose standard output carries only their result.
void redirect(int fd);

}  // namespace quenzel::console
