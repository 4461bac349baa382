// Whole-file reads: one allocation sized from fstat for a regular file, and the failure as an
// Error that reads like "open a.md: no such file or directory" or "read docs: is a directory".
// Whole writes to a descriptor, continued after short writes and interrupted calls.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace quenzel {

// Appends everything fd yields until its end to out; name only labels the error.
Result<void> readAll(int fd, std::string_view name, std::string& out);

// Writes all of bytes to fd: a short write continues where it stopped and an interrupted call
// (EINTR) is repeated. Fails as "write: <reason>", for example "write: broken pipe".
Result<void> writeAll(int fd, std::string_view bytes);

// Opens path and reads it whole. A name holding NUL opens nothing ("invalid argument"): the
// system would see a shorter, different name.
Result<std::string> readWholeFile(std::string_view path);

}  // namespace quenzel
