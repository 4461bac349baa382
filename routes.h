// The program's route table and its page handlers: the index at "/", the built-in libraries'
// files (maths, highlighting, diagrams) under their reserved prefixes, the live-update channel
// under "/ws/", and every other path as a document page, a file or the not-found page. Only
// requests addressed to this machine by name or address are routed.
#pragma once

#include "http/exchange.h"
#include "http/router.h"

namespace quenzel {

// The index page of the served directory (the working directory).
http::asio::awaitable<void> getDir(http::Exchange& exchange);

// The answer for the document name the route variable "path" gives: a document page, the file
// as it is, or the not-found page.
http::asio::awaitable<void> getPage(http::Exchange& exchange);

// The router with every route of the program, in the order they are tried.
http::Router makeRouter();

}  // namespace quenzel
