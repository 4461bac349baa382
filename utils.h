// The system's file helpers: red error reporting, whole-file reads, the directory walk behind the
// index page, and the Markdown file conversion used by the document page and every live push.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"

namespace quenzel {

// Writes the error's text as a red error line when there is one; otherwise does nothing.
void check(const std::optional<Error>& err);

// Reads the whole file, if it is a regular one; opening never blocks. On failure writes the name
// and then the failure ("open a.md: no such file or directory", "read docs: is a directory",
// "read pipe.md: not a regular file") as red error lines and returns empty text. Control
// characters in the name show as escapes (log::escapeControls).
std::string readFile(std::string_view path);
// As readFile, into bytes that are not copied again; a failed read, reported the same way, gives
// nullopt: told apart from a file that is empty.
std::optional<FileBytes> readFileOrReport(std::string_view path);

// Every path below dirpath, the starting point first and exactly as given, then each entry in
// pre-order and ascending byte order of names, in clean form. Symbolic links are listed, not
// followed; unreadable directories are listed without children.
std::vector<std::string> readDir(std::string_view dirpath);

// Reads the file afresh and converts its Markdown; a failed read gives an empty fragment.
std::string fileToHTML(std::string_view path);

}  // namespace quenzel
