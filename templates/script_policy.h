// The Content-Security-Policy a page is sent with. Of all scripts only the page's own run: its
// script elements by a nonce drawn afresh for each response (page scripts that add script
// elements give them the same nonce), the files its script elements name by digest (so also the
// same files from elsewhere), and its own event-handler attributes by the hash of their text.
// Raw HTML in a document still renders, styles and images from anywhere included; its scripts,
// handlers and javascript: addresses do not run. Plugins, a <base> that would move the page's
// own addresses, and frames of plain-http pages (among them the served directory's own HTML
// files, which would run with the page's origin) are refused; https frames still load.
#pragma once

#include <string>
#include <string_view>

#include "templates/template.h"

namespace quenzel::templates {

class ScriptPolicy {
 public:
  // What `page` runs: its handlers hashed, its script digests listed.
  static ScriptPolicy of(const Template& page);
  // For a page that runs no script.
  static ScriptPolicy none() { return ScriptPolicy(); }

  // The header value, allowing script elements that carry `nonce`; an empty nonce allows none.
  std::string header(std::string_view nonce) const;

 private:
  ScriptPolicy() = default;

  std::string sources_;  // the script sources besides the nonce, each after a space
};

// A nonce: 16 bytes from OpenSSL's random generator in base64url without padding (22
// characters, none of which any escaping changes), or empty when the generator fails.
std::string freshNonce();

}  // namespace quenzel::templates
