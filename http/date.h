// HTTP dates: the IMF-fixdate form written in Date and Last-Modified ("Sun, 06 Nov 1994 08:49:37
// GMT") and the three forms a client may send (IMF-fixdate, the obsolete RFC 850 form and the
// asctime form). Times are whole seconds since the Unix epoch in UTC; no locale or time-zone
// setting is consulted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenzel::http {

// The IMF-fixdate text of a time.
std::string formatHttpDate(std::int64_t seconds);

// The time a date in any of the three forms stands for; nullopt for anything else (trailing
// text, a bad day or month, a time out of range). `nowYear` decides the century of the
// two-digit years of the RFC 850 form: the latest year ending in those digits that is not more
// than 50 years ahead of it.
std::optional<std::int64_t> parseHttpDate(std::string_view text, int nowYear);
std::optional<std::int64_t> parseHttpDate(std::string_view text);

}  // namespace quenzel::http
