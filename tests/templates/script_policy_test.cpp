// The page policy's text for what a page text runs, with and without a nonce, and the nonces:
// base64url of 16 random bytes, a different one each time.
#include "templates/script_policy.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quenzel::templates {
namespace {

constexpr const char* kTail = "; object-src 'none'; base-uri 'none'; frame-src https:";

TEST(ScriptPolicy, ListsTheNonceTheDigestsAndTheHandlerHashes) {
  struct Case {
    const char* text;
    const char* nonce;
    std::string policy;
  };
  const Case cases[] = {
      {"<script nonce=\"{{.Nonce}}\">f();</script>", "N", "script-src 'nonce-N'"},
      {"<script nonce=\"{{.Nonce}}\" src=\"a.js\" integrity=\"sha384-A sha512-B\"></script>"
       "<input onclick=\"switchThemeClick()\"><a onmouseover=\"\">",
       "N",
       "script-src 'nonce-N' 'sha384-A' 'sha512-B' 'unsafe-hashes' "
       "'sha256-IuhR/jrdAGLF4htRlhUK9pknTwHXUkG3Y8d7VgbKw+M=' "
       "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='"},
      // Without a nonce (the generator failed) no script element runs.
      {"<script nonce=\"{{.Nonce}}\">f();</script>", "", "script-src 'none'"},
      {"<input onclick=\"switchThemeClick()\">", "",
       "script-src 'unsafe-hashes' 'sha256-IuhR/jrdAGLF4htRlhUK9pknTwHXUkG3Y8d7VgbKw+M='"},
  };
  for (const Case& c : cases) {
    Result<Template> t = Template::parse("t", c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(ScriptPolicy::of(*t).header(c.nonce), c.policy + kTail) << c.text;
  }
  EXPECT_EQ(ScriptPolicy::none().header(""), std::string("script-src 'none'") + kTail);
}

TEST(ScriptPolicy, NoncesAreFreshBase64Url) {
  std::set<std::string> seen;
  for (int k = 0; k < 1000; ++k) {
    const std::string nonce = freshNonce();
    ASSERT_EQ(nonce.size(), 22u) << nonce;
    EXPECT_EQ(
        nonce.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos)
        << nonce;
    seen.insert(nonce);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace
}  // namespace quenzel::templates
