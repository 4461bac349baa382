// What the server writes before a body: the response head (status line, the handler's fields
// in order, then Date, Content-Length and Connection as the server decides them), and the fixed
// answers to requests that never reach a handler.
#pragma once

#include <string>
#include <string_view>

#include "http/message.h"

namespace quenzel::http {

// The answer to a malformed request or a bad %-escape in the path; the connection then closes.
inline constexpr std::string_view kBadRequestAnswer =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\n\r\n400 Bad Request";

// The answer to a request head above kMaxHeadBytes; the connection then closes.
inline constexpr std::string_view kHeadTooLargeAnswer =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain; charset=utf-8\r\n"
    "Connection: close\r\nX-Content-Type-Options: nosniff\r\n\r\n"
    "431 Request Header Fields Too Large\n";

enum class ConnectionField { none, close, keepAlive };

// Whether a response with this status carries a body and Content-Length (not 1xx, 204, 304).
bool statusHasBody(int status);

// Appends the head of r: status line, r's fields (CR and LF in them turned into spaces), Date,
// Content-Length (unless the status has no body), the Connection field, and the empty line.
void writeResponseHead(std::string& out, const Response& r, std::string_view date,
                       ConnectionField connection);

}  // namespace quenzel::http
