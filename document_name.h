// Document names: the page and live-update routes' variable (the rest of the request path) turned
// into a path relative to the served directory ("%" stands for "/" as well), and the rule that
// keeps names inside that directory.
#pragma once

#include <string>
#include <string_view>

namespace quenzel {

// The route variable with every "%" replaced by "/".
std::string documentName(std::string_view var);

// True for a name that begins with "/" or has ".." as one of its "/"-separated elements. Such a
// name is never opened, watched or served.
bool isRefused(std::string_view name);

}  // namespace quenzel
