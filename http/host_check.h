// Which Host header values the server answers: names that can only lead to this machine, so a
// page on another site cannot point its own name here (DNS rebinding) and read the answers.
// Pure: the machine's name is passed in.
#pragma once

#include <string_view>

namespace quenzel::http {

// True for an IPv4 address in dotted decimal, an IPv6 address in brackets, "localhost" or a name
// ending in ".localhost", machineName, or machineName followed by ".local". Names compare without
// regard to ASCII case; a port (":" and digits) and one final "." after the name are allowed.
// An empty machineName matches nothing.
bool isAllowedHost(std::string_view host, std::string_view machineName);

}  // namespace quenzel::http
