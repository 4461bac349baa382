// A handler's response read back in tests without a socket: its header values and names, and
// the body as the server would send it, the spans of its file read from the file.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/message.h"

namespace quenzel::support {

inline std::vector<std::string> headerNames(const http::Response& r) {
  std::vector<std::string> names;
  for (const http::Header& h : r.headers) {
    names.push_back(h.name);
  }
  return names;
}

// The first value of the header `name` (exact case), if present.
inline std::optional<std::string> header(const http::Response& r, std::string_view name) {
  for (const http::Header& h : r.headers) {
    if (h.name == name) {
      return h.value;
    }
  }
  return std::nullopt;
}

// Text parts as they are, file parts read from the response's file.
inline std::string body(const http::Response& r) {
  std::string out;
  for (const http::BodyPart& p : r.body) {
    if (!p.fromFile) {
      out += p.text;
      continue;
    }
    EXPECT_TRUE(r.file.valid());
    std::string chunk(p.length, '\0');
    const ssize_t n =
        ::pread(r.file.get(), chunk.data(), chunk.size(), static_cast<off_t>(p.offset));
    EXPECT_EQ(n, static_cast<ssize_t>(p.length));
    out += chunk;
  }
  return out;
}

}  // namespace quenzel::support
