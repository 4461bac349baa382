// The request and response records shared by the HTTP server, the router, the static-file
// responder, the WebSocket layer and the handlers, with header look-up and the plain-text error
// answer. Pure data: no sockets, no Asio, so the parser, the router and the responders test
// without I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/ascii.h"
#include "base/unique_fd.h"

namespace quenzel::http {

struct Header {
  std::string name;   // as received or as written
  std::string value;  // leading and trailing spaces and tabs removed
};

// Case-insensitive comparison of ASCII header names and tokens.
using ascii::equalsIgnoreCase;

struct Request {
  std::string method;
  std::string target;    // the request target exactly as received
  std::string rawPath;   // the target before any "?", still percent-encoded
  std::string path;      // rawPath percent-decoded
  std::string rawQuery;  // the text after the first "?", without it
  bool hasQuery = false;
  int versionMinor = 1;         // HTTP/1.versionMinor
  std::vector<Header> headers;  // in arrival order
  // Route variables set by the router, name to value.
  std::vector<std::pair<std::string, std::string>> vars;

  // The first value of a header, by case-insensitive name; empty when absent.
  std::string_view header(std::string_view name) const;
  // The first field of that name; nullptr when absent.
  const Header* findHeader(std::string_view name) const;
  bool hasHeader(std::string_view name) const { return findHeader(name) != nullptr; }
  // The values of every field of that name joined by ",", as one list; empty when absent.
  std::string headerList(std::string_view name) const;
  // A route variable's value; empty when absent.
  std::string_view var(std::string_view name) const;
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

// The standard reason phrase for a status code ("Not Found"); empty when unknown.
std::string_view reasonPhrase(int status);

}  // namespace quenzel::http
