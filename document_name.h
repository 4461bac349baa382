// Document names: the page and live-update routes' variable (the rest of the request path) turned
// into a path relative to the served directory ("%" stands for "/" as well), the rule that keeps
// names inside that directory, and what the page route answers for a name. Pure: no I/O.
#pragma once

#include <string>
#include <string_view>

namespace quenzel {

// The route variable with every "%" replaced by "/".
std::string documentName(std::string_view var);

// True for a name that begins with "/" or has ".." as one of its "/"-separated elements. Such a
// name is never opened, watched or served.
bool isRefused(std::string_view name);

// What the page route answers for a document name.
enum class PageAnswer { notFound, document, file };

// Looks at the name's last "/"-separated element: refused names and a last element without a
// dot get the not-found page; its second dot-piece of exactly "md" makes a document page;
// everything else is sent as a file.
PageAnswer decidePage(std::string_view name);

}  // namespace quenzel
