// The live-update handler and its forwarding task. Every task of one connection runs on a strand
// of its own, so the handler, the forwarding task and the reader never run at the same time; the
// forwarding task is the only writer until it has ended, and only then may the handler answer a
// close frame.
#include "live.h"

#include <sys/stat.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <string>
#include <utility>

#include "base/log.h"
#include "document_name.h"
#include "utils.h"
#include "watch/watcher.h"

// g++ 12 with sanitizers reports the coroutine frames' own operator delete as mismatched with
// their operator new (a false positive); the pair is Asio's and matches.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace quenzel {
namespace {

namespace asio = boost::asio;

// The watches of one connection. The file's own watch while the name leads to a file; after the
// file was deleted or moved away, a watch on its directory until the name exists again. A file
// replaced under the name while it lives on elsewhere (another link, an open descriptor) keeps a
// stale watch until its own end, so that its removal is still logged.
struct Follow {
  std::string name;  // the document name in clean form, as events carry it
  std::string dir;   // the directory that holds it
  int fileWatch = -1;
  dev_t fileDev = 0;  // the watched file's identity, to tell when the name leads elsewhere
  ino_t fileIno = 0;
  int staleWatch = -1;
  int dirWatch = -1;
};

std::string parentOf(const std::string& clean) {
  const std::size_t slash = clean.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : clean.substr(0, slash);
}

// Puts the file watch on the name; the error holds the system's message alone.
Result<void> watchFile(watch::Watcher& watcher, const std::string& path, Follow& f) {
  Result<int> id = watcher.add(path);
  if (!id) {
    return id.error();
  }
  f.fileWatch = *id;
  if (f.staleWatch == *id) {
    f.staleWatch = -1;  // the kernel gives one watch per file: the old file is back
  }
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    f.fileDev = st.st_dev;
    f.fileIno = st.st_ino;
  }
  return {};
}

// True when the name now leads to a file other than the watched one.
bool isReplaced(const std::string& path, const Follow& f) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_dev != f.fileDev || st.st_ino != f.fileIno);
}

// Watches the file again if the name leads to one now, ends the directory watch, and pushes the
// file's rendering at once. Returns false when the name leads nowhere yet.
asio::awaitable<bool> reattach(watch::Watcher& watcher, websocket::Connection& ws,
                               const std::string& path, Follow& f) {
  if (!watchFile(watcher, path, f)) {
    co_return false;
  }
  watcher.remove(f.dirWatch);
  f.dirWatch = -1;
  log::print("modified file:", f.name);
  co_await writer(ws, path);
  co_return true;
}

// Waits on the directory for the name to exist again; the name may exist already (a save that
// renamed a new file over it). Returns false when the directory cannot be watched.
asio::awaitable<bool> awaitName(watch::Watcher& watcher, websocket::Connection& ws,
                                const std::string& path, Follow& f) {
  if (f.dirWatch < 0) {
    Result<int> dirId = watcher.add(f.dir);
    if (!dirId) {
      log::print(dirId.error());
      co_return false;
    }
    f.dirWatch = *dirId;
  }
  (void)co_await reattach(watcher, ws, path, f);
  co_return true;
}

// The forwarding task: logs each event, pushes on every write, and follows the name when the
// watched file goes away. Ends when the watcher is released.
asio::awaitable<void> forward(watch::Watcher& watcher, websocket::Connection& ws,
                              const std::string& path, Follow& f) {
  for (;;) {
    watch::Watcher::Next next = co_await watcher.next();
    if (next.kind == watch::Watcher::Next::Kind::closed) {
      co_return;
    }
    if (next.kind == watch::Watcher::Next::Kind::error) {
      log::print("error:", next.error);
      continue;
    }
    const watch::Event& ev = next.event;
    const bool fromFile = ev.watch == f.fileWatch;
    const bool fromStale = ev.watch == f.staleWatch;
    const bool gone = ev.has(watch::EventKind::remove) || ev.has(watch::EventKind::rename);
    if (ev.watch == f.dirWatch && ev.name != f.name) {
      if (ev.name == f.dir && gone) {
        // The directory itself went away: the name cannot come back, so end the connection
        // rather than keep it open with nothing to follow.
        log::print("event:", watch::textForm(ev));
        ws.close();
        co_return;
      }
      continue;  // another entry of the directory
    }
    if (fromStale && !gone) {
      continue;  // a change to the replaced file, which the name no longer leads to
    }
    log::print("event:", watch::textForm(ev));
    if (ev.has(watch::EventKind::write) && !fromStale) {
      log::print("modified file:", ev.name);
      co_await writer(ws, path);
    }
    if (fromStale) {
      if (gone) {
        watcher.remove(f.staleWatch);
        f.staleWatch = -1;
      }
    } else if (fromFile && gone) {
      // The name no longer leads to the watched file. A moved file's watch would follow the
      // file, so end it.
      watcher.remove(f.fileWatch);
      f.fileWatch = -1;
      if (!co_await awaitName(watcher, ws, path, f)) {
        ws.close();
        co_return;
      }
    } else if (fromFile && ev.has(watch::EventKind::chmod) && isReplaced(path, f)) {
      // Another file was moved over the name while the old one lives on elsewhere.
      watcher.remove(f.staleWatch);
      f.staleWatch = std::exchange(f.fileWatch, -1);
      if (!co_await reattach(watcher, ws, path, f) && !co_await awaitName(watcher, ws, path, f)) {
        ws.close();
        co_return;
      }
    } else if (ev.watch == f.dirWatch && ev.has(watch::EventKind::create)) {
      (void)co_await reattach(watcher, ws, path, f);
    }
  }
}

asio::awaitable<void> serveConnection(http::Exchange& ex) {
  const std::string path = documentName(ex.request().var("path"));
  log::print("websocket", path);
  if (isRefused(path)) {
    (void)co_await ex.respond(http::plainError(404, "404 page not found"));
    co_return;
  }
  websocket::Upgrade up = co_await websocket::upgrade(ex);
  if (up.outcome == websocket::Upgrade::Outcome::refused) {
    co_return;
  }
  if (up.outcome == websocket::Upgrade::Outcome::failed) {
    log::print(up.error);
    co_return;
  }
  websocket::Connection& ws = *up.conn;
  const asio::any_io_executor executor = co_await asio::this_coro::executor;

  Result<std::unique_ptr<watch::Watcher>> created = watch::Watcher::create(executor);
  if (!created) {
    log::print(created.error());
    ws.close();
    co_return;
  }
  watch::Watcher& watcher = **created;

  Follow follow;
  follow.name = watch::cleanPath(path);
  follow.dir = parentOf(follow.name);

  // The forwarding task; the handler waits for its end before it answers a close frame or
  // returns, so nothing it uses can go away under it.
  bool forwardingEnded = false;
  asio::steady_timer forwardingDone(executor, asio::steady_timer::time_point::max());
  asio::co_spawn(executor, forward(watcher, ws, path, follow), [&](std::exception_ptr e) {
    forwardingEnded = true;
    forwardingDone.cancel();
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& x) {
        log::print("error:", x.what());
      }
    }
  });

  websocket::ReadEnd end;
  Result<void> added = watchFile(watcher, path, follow);
  if (!added) {
    log::print(added.error());
  } else {
    // The connection's end is noticed by reading; client frames are discarded.
    end = co_await ws.readUntilEnd();
  }

  watcher.close();
  if (end.kind != websocket::ReadEnd::Kind::closeFrame) {
    ws.cancel();  // a push in flight to a client that is gone
  }
  if (!forwardingEnded) {
    (void)co_await forwardingDone.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  if (end.kind == websocket::ReadEnd::Kind::closeFrame) {
    co_await ws.sendClose(end.closeCode);
  }
  ws.close();
}

}  // namespace

asio::awaitable<void> writer(websocket::Connection& ws, std::string_view path) {
  const std::string content = fileToHTML(path);
  (void)co_await ws.sendText(content);
}

asio::awaitable<void> serveWs(http::Exchange& ex) {
  // The HTTP server runs each connection on a strand of its own, so the tasks spawned here on the
  // same executor (the forwarding task, the reader) never run at the same time.
  try {
    co_await serveConnection(ex);
  } catch (const std::exception& e) {
    log::print("error:", e.what());
  }
}

}  // namespace quenzel
