// The request and response records shared by the HTTP server, the router, the static-file
// responder, the WebSocket layer and the handlers, with header look-up and the plain-text error
// answer. Pure data: no sockets, no Asio, so the parser, the router and the responders test
// without I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/unique_fd.h"

namespace quenzel::http {

// A response header field, as the handler writes it.
struct Header {
  std::string name;
  std::string value;
};

// Case-insensitive comparison of ASCII header names and tokens.
using ascii::equalsIgnoreCase;

// One field of a request head, as received: views into the head.
struct Field {
  std::string_view name;
  std::string_view value;  // leading and trailing spaces and tabs removed
};

// The field lines of a request head (each ended by LF or CR LF, without the empty line that ends
// the head), read in place on every look-up. A request keeps no record per field, so a head of
// many small fields costs nothing beyond its own bytes, and a look-up walks a handful of lines.
class FieldLines {
 public:
  class Iterator {
   public:
    using value_type = Field;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    const Field& operator*() const { return field_; }
    const Field* operator->() const { return &field_; }
    Iterator& operator++() {
      read(next_);
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& o) const { return line_ == o.line_; }

   private:
    friend class FieldLines;
    Iterator(const char* at, const char* end) : end_(end) { read(at); }
    // Takes the line at `at` apart: the name up to the first colon (the whole line without one),
    // the value after it.
    void read(const char* at);

    const char* line_ = nullptr;  // the current line; end_ past the last
    const char* next_ = nullptr;
    const char* end_ = nullptr;
    Field field_;
  };

  FieldLines() = default;
  explicit FieldLines(std::string_view lines) : lines_(lines) {}

  Iterator begin() const { return {lines_.data(), lines_.data() + lines_.size()}; }
  Iterator end() const { return {lines_.data() + lines_.size(), lines_.data() + lines_.size()}; }
  bool empty() const { return lines_.empty(); }
  // The lines as received.
  std::string_view text() const { return lines_; }

 private:
  std::string_view lines_;
};

// A parsed request. The views point into the request head, which must outlive them: the server
// keeps the head until the exchange ends (Exchange::takeSocket releases it early).
struct Request {
  std::string_view method;
  std::string_view target;     // the request target exactly as received
  std::string_view authority;  // an absolute-form target's host and port; empty otherwise
  std::string_view rawPath;    // the target's path before any "?", still percent-encoded
  std::string path;            // rawPath percent-decoded
  std::string_view rawQuery;   // the text after the first "?", without it
  bool hasQuery = false;
  int versionMinor = 1;  // HTTP/1.versionMinor
  FieldLines fields;     // in arrival order
  // Route variables set by the router, name to value.
  std::vector<std::pair<std::string, std::string>> vars;

  // The first value of a field, by case-insensitive name; nullopt when absent.
  std::optional<std::string_view> findHeader(std::string_view name) const;
  // That value, empty when absent.
  std::string_view header(std::string_view name) const { return findHeader(name).value_or(""); }
  // The values of every field of that name joined by ",", as one list; empty when absent.
  std::string headerList(std::string_view name) const;
  // True when some field of that name holds the token as an element of its comma-separated
  // list; names and tokens compare without regard to ASCII case.
  bool hasToken(std::string_view name, std::string_view token) const;
  // A route variable's value; empty when absent.
  std::string_view var(std::string_view name) const;
  // The bytes the record holds of its own, beyond the head it points into: the decoded path
  // and the route variables.
  std::size_t heldBytes() const;
};

// A piece of a response body: literal bytes, or a span of the response's file.
struct BodyPart {
  std::string text;
  bool fromFile = false;
  std::uint64_t offset = 0;  // used when fromFile
  std::uint64_t length = 0;  // used when fromFile
};

struct Response {
  int status = 200;
  // Written in this order. The server adds Date and Content-Length itself (and Connection when
  // the connection closes after this answer); handlers never set those three.
  std::vector<Header> headers;
  std::vector<BodyPart> body;
  UniqueFd file;  // the file that fromFile parts are sent from, with sendfile

  // Total body length in bytes.
  std::uint64_t bodySize() const;
  void addHeader(std::string name, std::string value) {
    headers.push_back({std::move(name), std::move(value)});
  }
  void addText(std::string text) { body.push_back({std::move(text), false, 0, 0}); }
  void addFileSpan(std::uint64_t offset, std::uint64_t length) {
    body.push_back({{}, true, offset, length});
  }
};

// A plain-text answer: the given status, "Content-Type: text/plain; charset=utf-8",
// "X-Content-Type-Options: nosniff", and the body followed by a newline. Every layer's plain
// error answers are made here.
Response plainError(int status, std::string_view body);

// The answer to an address that names nothing: 404 with the body "404 page not found".
Response notFound();

// The standard reason phrase for a status code ("Not Found"); empty when unknown.
std::string_view reasonPhrase(int status);

}  // namespace quenzel::http
