// The static-file responder: answers a GET for one file below the served directory with the
// file (whole, one range or several), a redirect, 304/412 for conditional requests, or a plain
// error by cause. It opens and examines the file but sends nothing; the body refers to spans of
// the open file, which the server sends without reading it into memory. No entity tags.
#pragma once

#include <string_view>

#include "http/message.h"

namespace quenzel::files {

// Answers a GET or HEAD for the file `name` (a path relative to the served directory, as the page
// route hands it over) with the file, a redirect or an error. Opens and examines the file but sends
// nothing.
http::Response serveFile(const http::Request& request, std::string_view name);

}  // namespace quenzel::files
