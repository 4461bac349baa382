// Requests for tests, parsed from the text of their heads as the server parses them. The text is
// kept beside the request at a fixed address, since the request's views point into it, so the
// pair may be moved and kept in tables.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "http/request_parser.h"

namespace quenzel::http {

class ParsedRequest {
 public:
  // head: a complete request head, the empty line that ends it included; one that does not
  // parse fails the test that made it.
  explicit ParsedRequest(std::string head) : text_(std::make_unique<std::string>(std::move(head))) {
    BodyFraming framing;
    EXPECT_EQ(parseHead(*text_, req_, framing), ParseStatus::ok) << *text_;
  }

  Request& operator*() { return req_; }
  Request* operator->() { return &req_; }
  const Request& get() const { return req_; }
  operator const Request&() const { return req_; }  // NOLINT(google-explicit-constructor)

 private:
  std::unique_ptr<std::string> text_;
  Request req_;
};

// "METHOD target HTTP/1.1", the field lines (each "Name: value\r\n") and the empty line.
inline std::string headText(std::string_view method, std::string_view target,
                            std::string_view fieldLines = "") {
  std::string head;
  head.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  head.append(fieldLines).append("\r\n");
  return head;
}

}  // namespace quenzel::http
