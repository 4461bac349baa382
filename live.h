// Live updates: the handler of the "/ws/{path}" route. Each connection upgrades to a WebSocket,
// watches the one file its document name names, and pushes the file's new rendering each time
// the file is written. The connection follows the name across saves that delete and re-create
// the file or rename a new file over it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string_view>

#include "http/exchange.h"
#include "websocket/connection.h"

namespace quenzel {

// Serves one live-update connection until the client goes; owns the connection and its watcher
// and leaves nothing behind.
boost::asio::awaitable<void> serveWs(http::Exchange& ex);

// Converts the file afresh and sends the fragment as one text message; a failed send is not
// reported.
boost::asio::awaitable<void> writer(websocket::Connection& ws, std::string_view path);

}  // namespace quenzel
