// Live updates: the handler of the "/ws/{path}" route. Each connection upgrades to a WebSocket,
// watches the one file its document name names, and pushes the file's new rendering once for
// each wake-up that brings a write. It follows the name across saves that delete and re-create
// the file or rename a new file over it, and across a directory on the way renamed away or
// re-created. Connections on one file share its kernel watch, and connections on one document
// name each rendering of it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "http/exchange.h"
#include "websocket/connection.h"

namespace quenzel::live {

// Serves one live-update connection until the client goes; owns the connection and its watcher
// and leaves nothing behind.
boost::asio::awaitable<void> serveWs(http::Exchange& ex);

// Sends the fragment as one text message, keeping the shared bytes alive until it is out; a
// failed send is not reported.
boost::asio::awaitable<void> writer(websocket::Connection& ws,
                                    std::shared_ptr<const std::string> content);

}  // namespace quenzel::live
