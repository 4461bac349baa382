// Conditional requests against a file that has a modification time and no entity tag: the
// If-Match, If-Unmodified-Since, If-None-Match and If-Modified-Since preconditions in their
// order of precedence, and If-Range for a range request. Times are compared in whole seconds;
// dates that do not parse are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http/message.h"

namespace quenzel::files {

enum class Precondition {
  proceed,      // answer normally
  notModified,  // 304
  failed,       // 412
};

// Evaluates the preconditions of `request` for a file last modified at `mtime` (seconds).
Precondition evaluatePreconditions(const http::Request& request, std::int64_t mtime);

// True when a Range header may be honoured: no If-Range, or an If-Range date equal to mtime.
// An If-Range entity tag never matches, since the file has none.
bool ifRangeHolds(const http::Request& request, std::int64_t mtime);

// True when an entity-tag list ("*" or 1#entity-tag) holds "*" before any malformed member.
bool tagListHasStar(std::string_view list);

}  // namespace quenzel::files
