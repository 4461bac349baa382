// serveFile runs the checks in a fixed order: the index.html redirect and the ".." check on the
// request path (nothing opened yet), then open and fstat, then the directory redirect, then
// preconditions, content type and ranges for a regular file. HEAD gets the same answer as GET;
// the server then sends its head alone, so the file itself is read only for sniffing a type.

#include "static/responder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "http/date.h"
#include "static/conditional.h"
#include "static/mime_types.h"
#include "static/ranges.h"
#include "static/sniff.h"

namespace quenzel::files {
namespace {

// Header values must not carry line breaks; a decoded path could hold them.
std::string headerSafe(std::string s) {
  for (char& c : s) {
    if (c == '\r' || c == '\n' || c == '\0') {
      c = ' ';
    }
  }
  return s;
}

http::Response redirect(const http::Request& request, std::string location) {
  if (!request.rawQuery.empty()) {
    location += '?';
    location += request.rawQuery;
  }
  http::Response r;
  r.status = 301;
  r.addHeader("Location", headerSafe(std::move(location)));
  return r;
}

// True when one of the elements of `path`, split on "/" and on "\", is "..".
bool hasDotDotElement(std::string_view path) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (path.substr(start, i - start) == "..") {
        return true;
      }
      start = i + 1;
    }
  }
  return false;
}

// The last element of the request path, ignoring trailing slashes.
std::string_view lastSegment(std::string_view path) {
  while (!path.empty() && path.back() == '/') {
    path.remove_suffix(1);
  }
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

http::Response openFailure(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return http::notFound();
    case EACCES:
    case EPERM:
      return http::plainError(403, "403 Forbidden");
    default:
      return http::plainError(500, "500 Internal Server Error");
  }
}

// Up to kSniffBytes from the start of the file; short or failed reads give what was read.
std::string readHead(int fd, std::uint64_t size) {
  std::string head(size < kSniffBytes ? size : kSniffBytes, '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return head;
}

std::uint64_t boundarySeed() {
  try {
    return std::random_device{}();
  } catch (...) {  // no entropy source: the clock still makes boundaries differ between runs
    return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
}

// A random multipart boundary of 32 hex digits; it is vanishingly unlikely to occur in a file.
std::string hexBoundary() {
  thread_local std::mt19937_64 rng{boundarySeed()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(32, '0');
  for (std::size_t i = 0; i < out.size(); i += 16) {
    std::uint64_t v = rng();
    for (std::size_t j = 0; j < 16; ++j, v >>= 4) {
      out[i + j] = kHex[v & 15];
    }
  }
  return out;
}

std::string contentRange(const ByteRange& r, std::uint64_t size) {
  return "bytes " + std::to_string(r.first) + "-" + std::to_string(r.last) + "/" +
         std::to_string(size);
}

// The type by the file name's extension (from its last dot); empty when unknown.
std::string_view typeOfName(std::string_view fileName) {
  const std::size_t dot = fileName.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : typeByExtension(fileName.substr(dot));
}

}  // namespace

http::Response serveFile(const http::Request& request, std::string_view name) {
  const std::string_view path = request.path;
  if (path.ends_with("/index.html")) {
    return redirect(request, "./");
  }
  if (hasDotDotElement(path)) {
    return http::plainError(400, "invalid URL path");
  }
  // The page route never hands over names that leave the served directory; refuse them here
  // too, and names with a NUL, which would cut the path short and open some other file.
  if (name.starts_with('/') || hasDotDotElement(name) ||
      name.find('\0') != std::string_view::npos) {
    return http::notFound();
  }

  const std::size_t slash = name.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? "." : name.substr(0, slash);
  const std::string_view fileName = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::string fullPath(dir);
  fullPath += '/';
  fullPath += fileName;

  // O_NONBLOCK so that opening a FIFO cannot block the request; it has no effect on files.
  UniqueFd fd(::open(fullPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd) {
    return openFailure(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    return openFailure(errno);
  }
  if (S_ISDIR(st.st_mode)) {
    std::string location(lastSegment(path));
    location += '/';
    return redirect(request, std::move(location));
  }
  if (!S_ISREG(st.st_mode)) {
    // Pipes, sockets and devices have no fixed content to send.
    return http::plainError(403, "403 Forbidden");
  }

  const std::int64_t mtime = st.st_mtim.tv_sec;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::string lastModified = http::formatHttpDate(mtime);

  switch (evaluatePreconditions(request, mtime)) {
    case Precondition::notModified: {
      http::Response r;
      r.status = 304;
      r.addHeader("Last-Modified", std::move(lastModified));
      return r;
    }
    case Precondition::failed: {
      http::Response r;
      r.status = 412;
      r.addHeader("Last-Modified", std::move(lastModified));
      return r;
    }
    case Precondition::proceed:
      break;
  }

  // HEAD answers with the head GET would get, so ranges count for it too.
  RangeAnswer ranges;
  if (request.method == "GET" || request.method == "HEAD") {
    const std::string rangeField = request.headerList("Range");
    if (!rangeField.empty() && ifRangeHolds(request, mtime)) {
      ranges = parseRanges(rangeField, size);
    }
  }
  if (ranges.kind == RangeAnswer::Kind::unsatisfiable) {
    http::Response r = http::plainError(416, "416 Range Not Satisfiable");
    r.addHeader("Content-Range", "bytes */" + std::to_string(size));
    return r;
  }

  // The file is read only when its name gives no type.
  std::string type(typeOfName(fileName));
  if (type.empty()) {
    type = sniffContentType(readHead(fd.get(), size));
  }
  http::Response r;
  r.headers.reserve(4);
  r.addHeader("Last-Modified", std::move(lastModified));
  r.addHeader("Accept-Ranges", "bytes");

  if (ranges.kind == RangeAnswer::Kind::whole) {
    r.status = 200;
    r.addHeader("Content-Type", type);
    if (size > 0) {
      r.addFileSpan(0, size);
    }
  } else if (ranges.ranges.size() == 1) {
    const ByteRange& only = ranges.ranges.front();
    r.status = 206;
    r.addHeader("Content-Type", type);
    r.addHeader("Content-Range", contentRange(only, size));
    r.addFileSpan(only.first, only.length());
  } else {
    const std::string boundary = hexBoundary();
    r.status = 206;
    r.addHeader("Content-Type", "multipart/byteranges; boundary=" + boundary);
    r.body.reserve(ranges.ranges.size() * 2 + 1);
    bool firstPart = true;
    for (const ByteRange& part : ranges.ranges) {
      std::string head = firstPart ? "--" : "\r\n--";
      head += boundary;
      head += "\r\nContent-Type: ";
      head += type;
      head += "\r\nContent-Range: ";
      head += contentRange(part, size);
      head += "\r\n\r\n";
      r.addText(std::move(head));
      r.addFileSpan(part.first, part.length());
      firstPart = false;
    }
    r.addText("\r\n--" + boundary + "--\r\n");
  }
  r.file = std::move(fd);
  return r;
}

}  // namespace quenzel::files
