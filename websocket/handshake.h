// The server side of the WebSocket opening handshake as pure functions of a request: the checks
// in their fixed order with the exact refusal answers, the same-origin rule, the accept value and
// the 101 bytes. No sockets here; the connection layer writes what these functions decide.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/message.h"

namespace quenzel::websocket {

// The host of an "Origin" value, with its port exactly as written; nullopt when the value does
// not parse as a URL. "null" parses to nullopt as well: an opaque origin has no host.
std::optional<std::string_view> originHost(std::string_view origin);

// The same-origin rule: no Origin passes; otherwise the first Origin's host must equal the Host
// header, ASCII letters compared without regard to case.
bool isSameOrigin(const http::Request& r);

// The refusal for a request that fails a handshake check (checked in order: Connection,
// Upgrade, method, version, origin, key); nullopt when every check passes.
std::optional<http::Response> checkHandshake(const http::Request& r);

// The first "Sec-Websocket-Key" value without surrounding spaces and tabs; empty when absent.
std::string_view handshakeKey(const http::Request& r);

// The accept value for a key: base64 (with padding) of the SHA-1 of key + the protocol's GUID.
std::string acceptValue(std::string_view key);

// The complete 101 answer for a key, header lines ended by CR LF and then an empty line.
std::string switchingProtocols(std::string_view key);

}  // namespace quenzel::websocket
