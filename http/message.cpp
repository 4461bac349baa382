// The request and response records' helpers: header look-up, route variables, body size, the
// plain-text error answer and the reason phrases of the status codes the system sends.
#include "http/message.h"

namespace quenzel::http {

// Searches in arrival order, so the first of several equal names wins. The pointer goes into the
// headers vector and becomes invalid when that vector is changed or destroyed.
const Header* Request::findHeader(std::string_view name) const {
  for (const Header& h : headers) {
    if (equalsIgnoreCase(h.name, name)) {
      return &h;
    }
  }
  return nullptr;
}

// A header that is present with an empty value looks the same as an absent one here; hasHeader
// tells them apart. The view points into the request and must not outlive it.
std::string_view Request::header(std::string_view name) const {
  const Header* h = findHeader(name);
  return h != nullptr ? std::string_view(h->value) : std::string_view();
}

std::string Request::headerList(std::string_view name) const {
  std::string out;
  bool first = true;
  for (const Header& h : headers) {
    if (equalsIgnoreCase(h.name, name)) {
      // A flag is used rather than testing whether out is empty, so that an empty first value
      // keeps its place: the values "" and "b" give ",b".
      if (!first) {
        out += ',';
      }
      out += h.value;
      first = false;
    }
  }
  return out;
}

// Unlike header names, variable names are compared exactly, case included. The view points into
// vars.
std::string_view Request::var(std::string_view name) const {
  for (const auto& [key, value] : vars) {
    if (key == name) {
      return value;
    }
  }
  return {};
}

std::uint64_t Response::bodySize() const {
  std::uint64_t n = 0;
  for (const BodyPart& part : body) {
    // A file part counts by its stated length, without looking at the file; its text is ignored.
    n += part.fromFile ? part.length : part.text.size();
  }
  return n;
}

Response plainError(int status, std::string_view body) {
  Response r;
  r.status = status;
  r.headers.reserve(2);
  r.addHeader("Content-Type", "text/plain; charset=utf-8");
  // Tells browsers to keep to the declared type, so an error text that looks like HTML is not
  // shown as a page.
  r.addHeader("X-Content-Type-Options", "nosniff");
  std::string text;
  text.reserve(body.size() + 1);
  // The newline is part of the body and counts in bodySize: "not found" becomes 10 bytes.
  text.append(body).push_back('\n');
  r.addText(std::move(text));
  return r;
}

// The views refer to string literals, so they stay valid for the whole run of the program.
std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    // A status without an entry gives an empty view, so a caller has to cope with a missing
    // phrase.
    default:
      return {};
  }
}

}  // namespace quenzel::http
