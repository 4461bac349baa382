// The Host values the server answers, both ways, for a machine named "devbox".
#include "http/host_check.h"

#include <gtest/gtest.h>

namespace quenzel::http {
namespace {

// The second argument is the machine's own name. Letter case, a valid port and one trailing dot in
// the Host value make no difference to the answer.
TEST(HostCheck, Table) {
  struct Case {
    std::string_view host;
    bool allowed;
  };
  const Case cases[] = {
      // IP address literals, with and without port.
      {"127.0.0.1", true},
      {"127.0.0.1:8080", true},
      {"192.168.1.20:8080", true},
      {"0.0.0.0", true},
      {"255.255.255.255:1", true},
      {"127.0.0.1.:8080", true},
      {"[::1]", true},
      {"[::1]:8080", true},
      {"[fe80::1:2]:8080", true},
      {"[::ffff:127.0.0.1]:8080", true},
      // Loopback names.
      {"localhost", true},
      {"localhost:8080", true},
      {"LocalHost:8080", true},
      {"localhost.", true},
      {"localhost.:8080", true},
      {"app.localhost:8080", true},
      {"A.B.LOCALHOST", true},
      // This machine's name, alone or with ".local".
      {"devbox", true},
      {"DEVBOX:8080", true},
      {"devbox.", true},
      {"devbox.local:8080", true},
      {"DevBox.Local.", true},
      // Everything else.
      {"", false},
      {":8080", false},
      {"evil.example", false},
      {"evil.example:8080", false},
      {"localhost.evil.example", false},
      {"notlocalhost", false},
      {"localhostx:8080", false},
      {"devbox.example", false},
      {"devboxx", false},
      {"xdevbox.local", false},
      {"devbox.localx", false},
      {"127.0.0.1.evil.example", false},
      {"127.0.0.256", false},
      {"127.0.0", false},
      {"127.0.0.1.1", false},
      {"1270.0.0.1", false},
      {"0x7f.0.0.1", false},
      {"127.0.0.1:80a", false},
      {"127.0.0.1:8080:1", false},
      {"localhost:", true},
      {"[::1", false},
      {"[::1]x", false},
      {"[::1]:x", false},
      {"[evil.example]", false},
      {"[]", false},
      {"[127.0.0.1]", false},
      {"::1", false},
      {"local host", false},
      {"localhost..", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(isAllowedHost(c.host, "devbox"), c.allowed) << "\"" << c.host << "\"";
  }
}

// A qualified machine name must match whole; its first label alone is not enough.
TEST(HostCheck, MachineNameCanBeQualifiedOrMissing) {
  EXPECT_TRUE(isAllowedHost("devbox.corp.example:8080", "devbox.corp.example"));
  // The dot that ends the machine name must be dropped before ".local" is compared, or the host
  // would need two dots in a row.
  EXPECT_TRUE(isAllowedHost("devbox.corp.example.local", "devbox.corp.example."));
  EXPECT_FALSE(isAllowedHost("devbox", "devbox.corp.example"));
  // Without a machine name only the literals and loopback names remain.
  EXPECT_FALSE(isAllowedHost("", ""));
  // An empty machine name must match nothing: joined with the suffix it would otherwise equal
  // ".local".
  EXPECT_FALSE(isAllowedHost(".local", ""));
  EXPECT_FALSE(isAllowedHost("local", ""));
  EXPECT_TRUE(isAllowedHost("localhost", ""));
  EXPECT_TRUE(isAllowedHost("10.0.0.1:8080", ""));
}

}  // namespace
}  // namespace quenzel::http
