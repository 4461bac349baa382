// The request and response records' helpers: field look-up in place, route variables, body size,
// the plain-text error answers and the reason phrases of the status codes the system sends.
#include "http/message.h"

#include <cstring>

#include "http/list.h"

namespace quenzel::http {

namespace {

// Bytes a string holds outside its own object: none while it fits the inline buffer.
std::size_t heapBytes(const std::string& s) {
  // An empty string's capacity is the size of the inline buffer, so a larger capacity means a heap
  // block. The added 1 is the terminating null: where the inline capacity is 15, a capacity of 30
  // counts as 31 bytes.
  static const std::size_t kInline = std::string().capacity();
  return s.capacity() > kInline ? s.capacity() + 1 : 0;
}

// Calls f with the value of each field named `name`, in order, until f returns false. A name is
// a token, so a line holds a field of that name exactly when the name and then a colon begin
// it: one search for the line's end per line, nothing else.
template <class F>
void forEachValue(const FieldLines& fields, std::string_view name, F&& f) {
  std::string_view rest = fields.text();
  while (!rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // A last line without LF consumes the rest, so each pass shortens `rest` and the loop ends.
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    // The length test makes the index valid, and the colon test rejects most lines before the
    // slower comparison. Looking for "Host", the line "Hostname: x" fails because its fifth
    // character is "n".
    if (line.size() > name.size() && line[name.size()] == ':' &&
        equalsIgnoreCase(line.substr(0, name.size()), name)) {
      // The CR goes before trimming, since it would otherwise shield spaces in front of it. The
      // line holds at least the colon here, so `back()` is valid.
      if (line.back() == '\r') {
        line.remove_suffix(1);
      }
      if (!f(ascii::trimOws(line.substr(name.size() + 1)))) {
        return;
      }
    }
  }
}

}  // namespace

// At the end, `line_` equals `end_`, which is what makes the iterator compare equal to `end()`;
// the field is cleared so no stale views remain. Otherwise `next_` is set past this line's LF,
// where the next increment starts reading.
void FieldLines::Iterator::read(const char* at) {
  line_ = at;
  if (at == end_) {
    next_ = end_;
    field_ = Field{};
    return;
  }
  const auto* lf = static_cast<const char*>(std::memchr(at, '\n', end_ - at));
  next_ = lf != nullptr ? lf + 1 : end_;
  std::string_view line(at, (lf != nullptr ? lf : end_) - at);
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  const std::size_t colon = line.find(':');
  field_.name = line.substr(0, colon);
  field_.value =
      colon == std::string_view::npos ? std::string_view() : ascii::trimOws(line.substr(colon + 1));
}

// Returning false from the callback ends the walk at the first match. A field that is present but
// empty gives an empty view, not nullopt.
std::optional<std::string_view> Request::findHeader(std::string_view name) const {
  std::optional<std::string_view> found;
  forEachValue(fields, name, [&found](std::string_view value) {
    found = value;
    return false;
  });
  return found;
}

std::string Request::headerList(std::string_view name) const {
  std::string out;
  // A flag rather than a test for empty `out` keeps empty values in place: the values "" and "a"
  // join to ",a".
  bool first = true;
  forEachValue(fields, name, [&](std::string_view value) {
    if (!first) {
      out += ',';
    }
    out += value;
    first = false;
    return true;
  });
  return out;
}

bool Request::hasToken(std::string_view name, std::string_view token) const {
  bool found = false;
  forEachValue(fields, name, [&](std::string_view value) {
    // The inner callback returns false on a match, which stops the element walk and makes
    // `forEachListElement` return false; the negation turns that into `found`. Returning `!found`
    // then skips the remaining fields. With "keep-alive, close" and the token "close", the second
    // element ends both walks.
    found = !forEachListElement(
        value, [&](std::string_view element) { return !equalsIgnoreCase(element, token); });
    return !found;
  });
  return found;
}

// Names compare exactly, case included, and the first match wins. The view points into `vars`, so
// it must not be used after that vector or its string changes.
std::string_view Request::var(std::string_view name) const {
  for (const auto& [key, value] : vars) {
    if (key == name) {
      return value;
    }
  }
  return {};
}

std::size_t Request::heldBytes() const {
  // Capacities are counted instead of sizes, because reserved memory is held too. The vector's
  // slots already include the string objects themselves, so the loop adds only their heap blocks.
  std::size_t n = heapBytes(path) + vars.capacity() * sizeof(decltype(vars)::value_type);
  for (const auto& [key, value] : vars) {
    n += heapBytes(key) + heapBytes(value);
  }
  return n;
}

std::uint64_t Response::bodySize() const {
  std::uint64_t n = 0;
  for (const BodyPart& part : body) {
    // A part counts either its file span or its text, never both; the span's length is taken as
    // given, without looking at the file.
    n += part.fromFile ? part.length : part.text.size();
  }
  return n;
}

Response plainError(int status, std::string_view body) {
  Response r;
  r.status = status;
  r.headers.reserve(2);
  r.addHeader("Content-Type", "text/plain; charset=utf-8");
  r.addHeader("X-Content-Type-Options", "nosniff");
  std::string text;
  // One extra byte is reserved for the newline, so appending it needs no second allocation. The
  // newline counts towards the body size: the 18 characters of "404 page not found" make a body of
  // 19 bytes.
  text.reserve(body.size() + 1);
  text.append(body).push_back('\n');
  r.addText(std::move(text));
  return r;
}

Response notFound() {
  return plainError(404, "404 page not found");
}

// The returned views refer to string literals, so they stay valid for the whole run. A caller must
// be ready for an empty phrase when the code is not listed.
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
    default:
      return {};
  }
}

}  // namespace quenzel::http
