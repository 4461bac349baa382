// The raw test client: non-blocking socket, poll() with a deadline around every read and write.
#include "tests/support/client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <thread>
#include <utility>

#include "base/ascii.h"

namespace quenzel::support {
namespace {

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::optional<std::string> RawResponse::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (ascii::equalsIgnoreCase(h.name, name)) {
      return h.value;
    }
  }
  return std::nullopt;
}

std::size_t RawResponse::headerCount(std::string_view name) const {
  std::size_t n = 0;
  for (const Header& h : headers) {
    n += ascii::equalsIgnoreCase(h.name, name) ? 1 : 0;
  }
  return n;
}

std::vector<std::string> RawResponse::headerNames() const {
  std::vector<std::string> names;
  for (const Header& h : headers) {
    names.push_back(h.name);
  }
  return names;
}

RawClient::RawClient(std::uint16_t port, int receiveBuffer, Millis connectTimeout) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    return;
  }
  if (receiveBuffer > 0 &&
      ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0) {
    return;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  if (rc != 0 && errno != EINPROGRESS) {
    return;
  }
  if (rc != 0) {
    pollfd p{fd.get(), POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(connectTimeout.count())) != 1) {
      return;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
      return;
    }
  }
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  fd_ = std::move(fd);
}

bool RawClient::send(std::string_view bytes, Millis timeout) {
  if (!fd_) {
    return false;
  }
  auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_.get(), POLLOUT, 0};
      if (::poll(&p, 1, remainingMs(deadline)) != 1) {
        return false;
      }
      continue;
    }
    return false;
  }
  return true;
}

bool RawClient::fill(Clock::time_point deadline) {
  if (!fd_) {
    lastEnd_ = End::closed;
    return false;
  }
  char chunk[65536];
  for (;;) {
    ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (n > 0) {
      buf_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) {
      lastEnd_ = End::closed;
      endOfStream_ = true;
      return false;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      lastEnd_ = End::closed;  // a reset counts as a close
      reset_ = errno == ECONNRESET;
      return false;
    }
    pollfd p{fd_.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, remainingMs(deadline));
    if (ready == 0) {
      lastEnd_ = End::timeout;
      return false;
    }
    if (ready < 0 && errno != EINTR) {
      lastEnd_ = End::closed;
      return false;
    }
  }
}

std::optional<RawResponse> RawClient::readResponse(bool bodyless, Millis timeout) {
  lastEnd_ = End::none;
  auto deadline = Clock::now() + timeout;
  std::size_t headEnd;
  while ((headEnd = buf_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) {
      return std::nullopt;
    }
  }
  RawResponse r;
  std::string_view head(buf_.data(), headEnd + 2);
  std::size_t lineEnd = head.find("\r\n");
  r.statusLine = std::string(head.substr(0, lineEnd));
  {
    std::string_view sl = r.statusLine;
    std::size_t sp = sl.find(' ');
    r.version = std::string(sl.substr(0, sp));
    if (sp != std::string_view::npos && sl.size() >= sp + 4) {
      std::from_chars(sl.data() + sp + 1, sl.data() + sp + 4, r.status);
    }
  }
  for (std::size_t pos = lineEnd + 2; pos < head.size();) {
    std::size_t end = head.find("\r\n", pos);
    std::string_view line = head.substr(pos, end - pos);
    std::size_t colon = line.find(':');
    Header h;
    h.name = std::string(line.substr(0, colon));
    if (colon != std::string_view::npos) {
      h.value = std::string(ascii::trimOws(line.substr(colon + 1)));
    }
    r.headers.push_back(std::move(h));
    pos = end + 2;
  }
  std::size_t bodyStart = headEnd + 4;
  bool noBody = bodyless || r.status / 100 == 1 || r.status == 204 || r.status == 304;
  auto te = r.header("Transfer-Encoding");
  auto cl = r.header("Content-Length");
  std::size_t consumed = bodyStart;
  if (noBody) {
    // nothing follows the head
  } else if (te && te->find("chunked") != std::string::npos) {
    r.chunked = true;
    std::size_t pos = bodyStart;
    for (;;) {
      std::size_t eol;
      while ((eol = buf_.find("\r\n", pos)) == std::string::npos) {
        if (!fill(deadline)) {
          return std::nullopt;
        }
      }
      std::size_t size = 0;
      std::size_t i = pos;
      for (; i < eol && ascii::hexDigitValue(buf_[i]) >= 0; ++i) {
        size = size * 16 + static_cast<std::size_t>(ascii::hexDigitValue(buf_[i]));
      }
      if (i == pos) {
        lastEnd_ = End::closed;  // not a chunk size line: treat as a broken answer
        return std::nullopt;
      }
      pos = eol + 2;
      if (size == 0) {
        // trailers, up to the empty line
        for (;;) {
          while ((eol = buf_.find("\r\n", pos)) == std::string::npos) {
            if (!fill(deadline)) {
              return std::nullopt;
            }
          }
          bool empty = eol == pos;
          pos = eol + 2;
          if (empty) {
            break;
          }
        }
        break;
      }
      while (buf_.size() < pos + size + 2) {
        if (!fill(deadline)) {
          return std::nullopt;
        }
      }
      r.body.append(buf_, pos, size);
      pos += size + 2;
    }
    consumed = pos;
  } else if (cl) {
    std::size_t length = 0;
    std::from_chars(cl->data(), cl->data() + cl->size(), length);
    while (buf_.size() < bodyStart + length) {
      if (!fill(deadline)) {
        return std::nullopt;
      }
    }
    r.body = buf_.substr(bodyStart, length);
    consumed = bodyStart + length;
  } else {
    // delimited by the end of the connection
    while (fill(deadline)) {
    }
    if (lastEnd_ != End::closed) {
      return std::nullopt;
    }
    r.body = buf_.substr(bodyStart);
    consumed = buf_.size();
  }
  r.raw = buf_.substr(0, consumed);
  buf_.erase(0, consumed);
  lastEnd_ = End::none;
  return r;
}

std::optional<std::string> RawClient::readUntilClose(Millis timeout) {
  auto deadline = Clock::now() + timeout;
  while (fill(deadline)) {
  }
  if (lastEnd_ != End::closed) {
    return std::nullopt;
  }
  std::string all = std::move(buf_);
  buf_.clear();
  return all;
}

bool RawClient::fillTo(std::size_t n, Clock::time_point deadline) {
  while (buf_.size() < n) {
    if (!fill(deadline)) {
      return false;
    }
  }
  return true;
}

std::string RawClient::readAnswer(bool bodyless, Millis timeout) {
  std::optional<RawResponse> r = readResponse(bodyless, timeout);
  return r ? std::move(r->raw) : std::string();
}

std::string RawClient::readToClose(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (fill(deadline)) {
  }
  return std::exchange(buf_, {});
}

std::string RawClient::readPaced(std::size_t chunk, Millis pause, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  std::size_t taken = buf_.size();
  while (fill(deadline)) {
    if (buf_.size() - taken >= chunk) {
      taken = buf_.size();
      std::this_thread::sleep_for(pause);
    }
  }
  return std::exchange(buf_, {});
}

bool RawClient::endedByPeer() const {
  pollfd p{fd_.get(), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

bool RawClient::closesWithin(Millis timeout) {
  auto deadline = Clock::now() + timeout;
  while (fill(deadline)) {
    buf_.clear();
  }
  return lastEnd_ == End::closed;
}

std::string RawClient::upgradeRequest(std::string_view target, std::string_view extraHeaders) {
  std::string r = "GET ";
  r.append(target);
  r.append(
      " HTTP/1.1\r\n"
      "Host: 127.0.0.1:8080\r\n"
      "Connection: Upgrade\r\n"
      "Upgrade: websocket\r\n"
      "Sec-WebSocket-Version: 13\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n");
  r.append(extraHeaders);
  r.append("\r\n");
  return r;
}

std::string RawClient::upgrade(std::string_view target, std::string_view extraHeaders) {
  if (!send(upgradeRequest(target, extraHeaders))) {
    return {};
  }
  return readAnswer();
}

bool RawClient::sendFrame(int firstByte, std::string_view payload) {
  std::string f;
  f.push_back(static_cast<char>(firstByte));
  const std::uint64_t n = payload.size();
  if (n < 126) {
    f.push_back(static_cast<char>(0x80 | n));
  } else if (n < 65536) {
    f.push_back(static_cast<char>(0x80 | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xff));
  } else {
    f.push_back(static_cast<char>(0x80 | 127));
    for (int s = 56; s >= 0; s -= 8) {
      f.push_back(static_cast<char>((n >> s) & 0xff));
    }
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  f.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    f.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
  }
  return send(f);
}

std::optional<Frame> RawClient::readFrame(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  if (!fillTo(2, deadline)) {
    return std::nullopt;
  }
  const auto b1 = static_cast<unsigned char>(buf_[1]);
  const std::size_t lengthBytes = (b1 & 0x7f) == 126 ? 2 : (b1 & 0x7f) == 127 ? 8 : 0;
  const std::size_t headLen = 2 + lengthBytes + ((b1 & 0x80) ? 4 : 0);
  if (!fillTo(headLen, deadline)) {
    return std::nullopt;
  }
  std::uint64_t len = b1 & 0x7f;
  if (lengthBytes > 0) {
    len = 0;
    for (std::size_t i = 0; i < lengthBytes; ++i) {
      len = (len << 8) | static_cast<unsigned char>(buf_[2 + i]);
    }
  }
  if (!fillTo(headLen + len, deadline)) {
    return std::nullopt;
  }
  Frame f;
  f.firstByte = static_cast<unsigned char>(buf_[0]);
  f.header = buf_.substr(0, headLen);
  f.payload = buf_.substr(headLen, len);
  buf_.erase(0, headLen + len);
  return f;
}

std::string getRequest(std::string_view target, std::string_view extra) {
  std::string req = "GET ";
  req += target;
  req += " HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n";
  req += extra;
  req += "\r\n";
  return req;
}

std::optional<RawResponse> fetch(std::string_view request, bool bodyless) {
  RawClient c;
  if (!c.connected() || !c.send(request)) {
    return std::nullopt;
  }
  return c.readResponse(bodyless);
}

std::optional<RawResponse> get(std::string_view target, std::string_view extra) {
  return fetch(getRequest(target, extra));
}

std::string withoutDate(std::string raw) {
  std::size_t pos = 0;
  while ((pos = raw.find("\r\nDate: ", pos)) != std::string::npos) {
    const std::size_t end = raw.find("\r\n", pos + 2);
    raw.replace(pos + 8, end - pos - 8, "D");
    pos += 8;
  }
  return raw;
}

std::string pathEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    bool keep = ascii::isAlpha(ch) || ascii::isDigit(ch) || c == '-' || c == '.' || c == '_' ||
                c == '~' || c == '/';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    int hi = i + 1 < s.size() ? ascii::hexDigitValue(s[i + 1]) : -1;
    int lo = i + 2 < s.size() ? ascii::hexDigitValue(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      return std::nullopt;
    }
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string htmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string htmlUnescape(std::string_view s) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'},  {"&lt;", '<'},   {"&gt;", '>'},   {"&#34;", '"'},
      {"&#39;", '\''}, {"&quot;", '"'}, {"&#x27;", '\''}};
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    bool matched = false;
    if (s[i] == '&') {
      for (const auto& [entity, ch] : kEntities) {
        if (s.substr(i, entity.size()) == entity) {
          out += ch;
          i += entity.size();
          matched = true;
          break;
        }
      }
    }
    if (!matched) {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace quenzel::support
