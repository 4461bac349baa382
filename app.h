// The program's top level, callable without the fixed port: the route table, the page handlers,
// and the serving loop on a given address. main() serves ":8080"; tests serve a free port.
#pragma once

#include <string_view>

#include "http/router.h"

namespace quenzel {

// What the page route answers for a document name.
enum class PageAnswer { notFound, document, file };

// Looks at the name's last "/"-separated element: refused names and a last element without a
// dot get the not-found page; its second dot-piece of exactly "md" makes a document page;
// everything else is sent as a file.
PageAnswer decidePage(std::string_view name);

// Handlers of routes 1 and 2.
http::asio::awaitable<void> getDir(http::Exchange& exchange);
http::asio::awaitable<void> getPage(http::Exchange& exchange);

// The three routes in their order, with their method rules.
http::Router makeRouter();

// Writes the start-up lines and serves address until listening fails; returns the exit status.
int run(std::string_view address);

}  // namespace quenzel
