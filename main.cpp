// quenzel: serves the current directory on port 8080 — the index at "/", every file at its own
// path (Markdown documents as live-updating pages, other files as they are), and the documents'
// update channel under "/ws/". The routes and their handlers are in routes.cpp.
#include <string_view>

#include "base/log.h"
#include "http/server.h"
#include "routes.h"
#include "tools/command_line.h"

namespace quenzel {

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

int main(int argc, char** argv) {
  constexpr std::string_view kHelp =
      "Usage: quenzel [--help | --version]\n"
      "Serves the current directory as Markdown live previews over HTTP on port 8080 of every\n"
      "interface: the index at http://127.0.0.1:8080/, each Markdown file as a page that updates\n"
      "when the file is saved, other files as they are. Any other argument is ignored.\n"
      "The log goes to standard error; stop the server with Ctrl-C. See quenzel(1).\n"
      "\n"
      "  --help     show this text and exit\n"
      "  --version  show the version and exit\n";
  switch (quenzel::cli::requestOf(argc, argv)) {
    case quenzel::cli::Request::help:
      return quenzel::cli::print(kHelp);
    case quenzel::cli::Request::version:
      return quenzel::cli::printVersion("quenzel");
    case quenzel::cli::Request::run:
      break;
  }
  return quenzel::run(":8080");
}
