// The page policy's text. Its fixed sources are worked out once per page text; per response
// only the nonce is drawn and one string of about 300 bytes is built.
#include "templates/script_policy.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>

#include "base/log.h"

namespace quenzel::templates {
namespace {

constexpr std::string_view kHead = "script-src";
// Directives for what is not a script but could still run one with the page's origin.
constexpr std::string_view kTail = "; object-src 'none'; base-uri 'none'; frame-src https:";

// The CSP hash source of `text`: 'sha256-' and the digest in base64.
std::string handlerHash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    return {};
  }
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), n) + "'";
}

}  // namespace

ScriptPolicy ScriptPolicy::of(const Template& page) {
  ScriptPolicy policy;
  for (const std::string& digest : page.scriptDigests()) {
    policy.sources_.append(" '").append(digest).append("'");
  }
  if (!page.handlers().empty()) {
    policy.sources_.append(" 'unsafe-hashes'");
    for (const std::string& handler : page.handlers()) {
      const std::string hash = handlerHash(handler);
      if (hash.empty()) {
        log::line("policy: cannot hash the handler " + handler);
        continue;
      }
      policy.sources_.append(" ").append(hash);
    }
  }
  return policy;
}

std::string ScriptPolicy::header(std::string_view nonce) const {
  std::string out;
  out.reserve(kHead.size() + nonce.size() + 10 + sources_.size() + kTail.size());
  out.append(kHead);
  if (!nonce.empty()) {
    out.append(" 'nonce-").append(nonce).append("'");
  }
  if (sources_.empty() && nonce.empty()) {
    out.append(" 'none'");
  }
  out.append(sources_).append(kTail);
  return out;
}

std::string freshNonce() {
  constexpr int kBytes = 16;
  // A call of RAND_bytes costs about 2 us whatever its length, so each thread draws the bytes of
  // 64 nonces at a time; each byte is used once.
  struct Pool {
    unsigned char bytes[64 * kBytes];
    std::size_t used = sizeof bytes;
  };
  thread_local Pool pool;
  if (pool.used == sizeof pool.bytes) {
    if (RAND_bytes(pool.bytes, sizeof pool.bytes) != 1) {
      log::line("nonce: the random generator failed (error " + std::to_string(ERR_get_error()) +
                "); the page runs no script");
      return {};
    }
    pool.used = 0;
  }
  const unsigned char* bytes = pool.bytes + pool.used;
  pool.used += kBytes;
  unsigned char encoded[4 * ((kBytes + 2) / 3) + 1];
  const int n = EVP_EncodeBlock(encoded, bytes, kBytes);
  // base64url: the same digits but "-" and "_" for "+" and "/", and no padding.
  std::string out(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') {
    out.pop_back();
  }
  for (char& c : out) {
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  return out;
}

}  // namespace quenzel::templates
