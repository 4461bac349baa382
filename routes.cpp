#include "routes.h"

#include <unistd.h>

#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/log.h"
#include "document_name.h"
#include "live/live.h"
#include "static/responder.h"
#include "templates/built_in_files.h"
#include "templates/pages.h"
#include "utils.h"

namespace quenzel {

namespace {

constexpr std::string_view kHtmlType = "text/html; charset=utf-8";

// One of our pages, with the policy that lets only its own scripts run; its pieces go out as
// they are, the document's fragment among them uncopied.
http::Response htmlPage(templates::ServedPage page) {
  http::Response response;
  response.addHeader("Content-Type", std::string(kHtmlType));
  response.addHeader("Content-Security-Policy", std::move(page.policy));
  for (std::string& part : page.parts) {
    response.addText(std::move(part));
  }
  return response;
}

// This machine's own host name, or empty when the system gives none.
std::string machineName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) {
    return {};
  }
  return name;
}

}  // namespace

http::asio::awaitable<void> getDir(http::Exchange& exchange) {
  PageModel page;
  page.Title = "dir";
  page.Content = templates::indexContent(readDir("./"));
  co_await exchange.respond(htmlPage(templates::indexPage(std::move(page))));
}

http::asio::awaitable<void> getPage(http::Exchange& exchange) {
  std::string path = documentName(exchange.request().var("path"));
  log::line(log::escapeControls(path));
  switch (decidePage(path)) {
    case PageAnswer::notFound:
      co_await exchange.respond(htmlPage(templates::notFoundPage()));
      break;
    case PageAnswer::document: {
      PageModel page;
      page.Content = fileToHTML(path);
      page.Title = std::move(path);
      co_await exchange.respond(htmlPage(templates::documentPage(std::move(page))));
      break;
    }
    case PageAnswer::file:
      co_await exchange.respond(files::serveFile(exchange.request(), path));
      break;
  }
}

namespace {

// The libraries built into the program (the maths library's own copy, for pages whose browser
// cannot reach its CDN; the highlighter; the diagram library). The files never change within a
// build, so browsers may keep them.
http::asio::awaitable<void> getBuiltInFile(http::Exchange& exchange) {
  std::string_view path = exchange.request().path;
  path.remove_prefix(templates::kBuiltInMark.size());
  std::optional<templates::BuiltInFile> file = templates::findBuiltInFile(path);
  if (!file) {
    co_await exchange.respond(http::notFound());
    co_return;
  }
  http::Response response;
  response.addHeader("Content-Type", std::string(file->contentType));
  response.addHeader("Cache-Control", "public, max-age=31536000, immutable");
  response.addText(std::string(file->bytes));
  co_await exchange.respond(std::move(response));
}

}  // namespace

http::Router makeRouter() {
  http::Router router;
  router.refuseForeignHosts(machineName());
  router.add("/", "GET", getDir);
  // Before the page route: each prefix is a name that route refuses, so no file is hidden.
  for (std::string_view library : templates::builtInLibraries()) {
    router.add(std::string(templates::kBuiltInMark) + std::string(library) + "/{file...}", "GET",
               getBuiltInFile);
  }
  // Both variables take the rest of the path, so the page route would also match every
  // "/ws/..." address; the live-update route is tried first and keeps them. "/ws" alone still
  // reaches the page route.
  router.add("/ws/{path...}", "", live::serveWs);
  router.add("/{path...}", "GET", getPage);
  return router;
}

}  // namespace quenzel
