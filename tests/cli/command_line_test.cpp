// The argument rule shared by both programs: only an exact "--help" or "--version" as the first
// argument changes what they do.
#include "tools/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace quenzel::cli {
namespace {

TEST(CommandLine, FirstArgumentDecides) {
  struct Case {
    std::vector<const char*> args;  // after the program name
    Request expected;
  };
  const Case cases[] = {
      {{}, Request::run},
      {{"--help"}, Request::help},
      {{"--version"}, Request::version},
      {{"--help", "--version"}, Request::help},
      {{"--version", "--help"}, Request::version},
      {{"notes.md", "--help"}, Request::run},
      {{"notes.md"}, Request::run},
      {{"-h"}, Request::run},
      {{"--HELP"}, Request::run},
      {{"--help="}, Request::run},
      {{"--versions"}, Request::run},
      {{"./--help"}, Request::run},
      {{""}, Request::run},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv = {"prog"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    argv.push_back(nullptr);
    std::string shown;
    for (const char* a : c.args) {
      shown += std::string(" [") + a + "]";
    }
    EXPECT_EQ(requestOf(static_cast<int>(argv.size()) - 1, argv.data()), c.expected) << shown;
  }
}

}  // namespace
}  // namespace quenzel::cli
