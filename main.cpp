// quenzel: serves the current directory on port 8080 — the index at "/", Markdown documents as
// live-updating pages at "/{path}", their update channel at "/ws/{path}", other files as they are.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app.h"
#include "base/log.h"
#include "document_name.h"
#include "http/server.h"
#include "live.h"
#include "static/responder.h"
#include "templates/maths_files.h"
#include "templates/pages.h"
#include "utils.h"

namespace quenzel {

namespace {

constexpr std::string_view kHtmlType = "text/html; charset=utf-8";

http::Response htmlPage(std::string body) {
  http::Response response;
  response.addHeader("Content-Type", std::string(kHtmlType));
  response.addText(std::move(body));
  return response;
}

}  // namespace

PageAnswer decidePage(std::string_view name) {
  if (isRefused(name)) {
    return PageAnswer::notFound;
  }
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) {
    return PageAnswer::notFound;
  }
  std::string_view second = name.substr(dot + 1);
  second = second.substr(0, second.find('.'));
  return second == "md" ? PageAnswer::document : PageAnswer::file;
}

http::asio::awaitable<void> getDir(http::Exchange& exchange) {
  PageModel page;
  page.Title = "dir";
  page.Content = templates::indexContent(readDir("./"));
  co_await exchange.respond(htmlPage(templates::renderIndexPage(page)));
}

http::asio::awaitable<void> getPage(http::Exchange& exchange) {
  std::string path = documentName(exchange.request().var("path"));
  log::line(path);
  switch (decidePage(path)) {
    case PageAnswer::notFound:
      co_await exchange.respond(htmlPage(std::string(templates::notFoundPageText())));
      break;
    case PageAnswer::document: {
      PageModel page;
      page.Content = fileToHTML(path);
      page.Title = std::move(path);
      co_await exchange.respond(htmlPage(templates::renderDocumentPage(page)));
      break;
    }
    case PageAnswer::file:
      co_await exchange.respond(files::serveFile(exchange.request(), path));
      break;
  }
}

namespace {

// The maths library's own copy, for pages whose browser cannot reach the library's CDN. The files
// never change within a build, so browsers may keep them.
http::asio::awaitable<void> getMathsFile(http::Exchange& exchange) {
  std::string_view name = exchange.request().path;
  name.remove_prefix(templates::kMathsPrefix.size());
  std::optional<templates::MathsFile> file = templates::findMathsFile(name);
  if (!file) {
    co_await exchange.respond(http::plainError(404, "404 page not found"));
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
  router.add("/", "GET", getDir);
  // Before the page route: the prefix is a name that route refuses, so no file is hidden.
  const std::string maths(templates::kMathsPrefix);
  router.add(maths + "{file}", "GET", getMathsFile);
  router.add(maths + "{dir}/{file}", "GET", getMathsFile);
  router.add("/{path}", "GET", getPage);
  router.add("/ws/{path}", "", serveWs);
  return router;
}

int run(std::string_view address) {
  const http::Router router = makeRouter();
  log::line("quenzel web server running");
  std::string_view port = address.substr(address.rfind(':') + 1);
  log::print("port:", port);
  Error err =
      http::serve(address, [&router](http::Exchange& exchange) { return router(exchange); });
  log::line(err.text());
  return 1;
}

}  // namespace quenzel

#ifndef QUENZEL_NO_MAIN
int main() {
  return quenzel::run(":8080");
}
#endif
