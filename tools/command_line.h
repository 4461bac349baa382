// The two options both programs answer before doing their usual work: --help prints a short
// usage text, --version the program name and version, and the program exits with status 0.
// Only the first argument is looked at; every other command line keeps its usual meaning.
#pragma once

#include <string_view>

namespace quenzel::cli {

enum class Request { run, help, version };

// help or version when the first argument is exactly "--help" or "--version"; run otherwise.
Request requestOf(int argc, const char* const* argv);

// Writes `text` whole to standard output; returns 0, or 1 when the write fails.
int print(std::string_view text);

// Writes "<program> <version>\n" to standard output; returns as print does.
int printVersion(std::string_view program);

}  // namespace quenzel::cli
