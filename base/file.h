// Whole-file reads: one allocation sized from fstat for a regular file, never zero-filled, and the
// failure as an Error that reads like "open a.md: no such file or directory" or "read docs: is a
// directory".
// Whole writes to a descriptor, continued after short writes and interrupted calls.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace quenzel {

// Bytes read from a descriptor, in storage that the reads fill directly: unlike a string's, it is
// never zero-filled before a read, and a regular file's bytes take one allocation of its size.
class FileBytes {
 public:
  std::string_view view() const { return {data_.get(), size_}; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string str() const { return std::string(view()); }

  // Room for at least n bytes in all, the bytes held kept.
  void reserve(std::size_t n);
  // Where the next bytes go: capacity() - size() of them.
  char* end() { return data_.get() + size_; }
  std::size_t capacity() const { return capacity_; }
  // Counts n more bytes written at end().
  void grow(std::size_t n) { size_ += n; }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Reads everything fd yields until its end into out, after what it holds; name only labels the
// error. regularSize, when the caller has already found fd to be a regular file (by its own
// fstat), is that file's size then, so the descriptor is not looked at again.
Result<void> readAll(int fd, std::string_view name, FileBytes& out,
                     std::optional<std::size_t> regularSize = std::nullopt);
// The same, appended to a string.
Result<void> readAll(int fd, std::string_view name, std::string& out);

// Writes all of bytes to fd: a short write continues where it stopped and an interrupted call
// (EINTR) is repeated. Fails as "write: <reason>", for example "write: broken pipe".
Result<void> writeAll(int fd, std::string_view bytes);

// Opens path and reads it whole. A name holding NUL opens nothing ("invalid argument"): the
// system would see a shorter, different name.
Result<std::string> readWholeFile(std::string_view path);

}  // namespace quenzel
