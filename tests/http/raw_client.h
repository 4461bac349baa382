// A raw loopback client for the in-process server tests, and the Date masking they compare by.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

namespace quenzel::http::rawtest {

// A blocking client socket with a receive time-out, so a missing answer fails instead of hanging.
class Client {
 public:
  // A receive buffer size other than 0 is set before connecting; a small one keeps what the
  // client does not read on the server's side.
  explicit Client(std::uint16_t port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    timeval tv{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Everything until the server closes (or the time-out).
  std::string readToClose() {
    std::string out = std::move(pending_);
    pending_.clear();
    char b[65536];
    while (true) {
      ssize_t n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) {
        closed_ = n == 0;
        reset_ = n < 0 && errno == ECONNRESET;
        return out;
      }
      out.append(b, static_cast<std::size_t>(n));
    }
  }
  // Everything until the server closes, taken `chunk` bytes at a time with a pause after each,
  // as a slow reader takes it.
  std::string readPaced(std::size_t chunk, std::chrono::milliseconds pause) {
    std::string out = std::move(pending_);
    pending_.clear();
    std::string b(chunk, '\0');
    while (true) {
      std::size_t got = 0;
      while (got < chunk) {
        ssize_t n = ::recv(fd_, b.data() + got, chunk - got, 0);
        if (n <= 0) {
          closed_ = n == 0;
          reset_ = n < 0 && errno == ECONNRESET;
          out.append(b, 0, got);
          return out;
        }
        got += static_cast<std::size_t>(n);
      }
      out.append(b);
      std::this_thread::sleep_for(pause);
    }
  }
  bool closedByServer() const { return closed_; }
  // The server reset the connection (rather than closing it in order).
  bool resetByServer() const { return reset_; }

  // One response framed by its Content-Length (none means an empty body); "" on time-out.
  std::string readResponse(bool headOnly = false) {
    while (true) {
      std::size_t end = pending_.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        std::size_t cl = pending_.find("Content-Length: ");
        if (!headOnly && cl != std::string::npos && cl < end) {
          length = std::strtoull(pending_.c_str() + cl + 16, nullptr, 10);
        }
        if (pending_.size() >= end + 4 + length) {
          std::string r = pending_.substr(0, end + 4 + length);
          pending_.erase(0, r.size());
          return r;
        }
      }
      char b[65536];
      ssize_t n = ::recv(fd_, b, sizeof b, 0);
      if (n <= 0) {
        return {};
      }
      pending_.append(b, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
  bool reset_ = false;
  std::string pending_;
};

// The Date value varies; tests compare everything else.
inline std::string withoutDate(std::string s) {
  std::size_t pos = 0;
  while ((pos = s.find("\r\nDate: ", pos)) != std::string::npos) {
    std::size_t end = s.find("\r\n", pos + 2);
    s.replace(pos + 8, end - pos - 8, "D");
    pos += 8;
  }
  return s;
}

}  // namespace quenzel::http::rawtest
