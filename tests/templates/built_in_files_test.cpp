// The embedded maths library files: the same bytes as third_party/katex/dist, digests that match
// the document page's integrity attributes, every font the stylesheet names, and content types.
#include "templates/maths_files.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <string>

#include "templates/pages.h"

namespace quenzel::templates {
namespace {

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// "sha384-" and the standard base64 of the SHA-384 digest, as integrity attributes write it.
std::string integrityOf(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha384(), nullptr), 1);
  unsigned char text[2 * EVP_MAX_MD_SIZE];
  const int n = EVP_EncodeBlock(text, digest, static_cast<int>(length));
  return "sha384-" + std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n));
}

TEST(MathsFiles, SameBytesAndDigestsAsThePageNames) {
  const std::string page(documentPageText());
  for (const char* name : {"katex.min.css", "katex.min.js", "contrib/auto-render.min.js"}) {
    const std::optional<MathsFile> file = findMathsFile(name);
    ASSERT_TRUE(file.has_value()) << name;
    EXPECT_EQ(file->bytes, readWhole(std::string(QUENZEL_MATHS_DIR) + "/" + name)) << name;
    // The CDN tag of this file carries the digest of these very bytes.
    const std::string url = std::string("https://cdn.jsdelivr.net/npm/katex@0.13.11/dist/") + name;
    const std::size_t at = page.find("\"" + url + "\"");
    ASSERT_NE(at, std::string::npos) << name;
    const std::size_t end = page.find('>', at);
    EXPECT_NE(page.substr(at, end - at).find("integrity=\"" + integrityOf(file->bytes) + "\""),
              std::string::npos)
        << name;
  }
}

TEST(MathsFiles, EveryFontTheStylesheetNames) {
  const std::optional<MathsFile> css = findMathsFile("katex.min.css");
  ASSERT_TRUE(css.has_value());
  std::size_t fonts = 0;
  for (std::size_t at = css->bytes.find("url("); at != std::string_view::npos;
       at = css->bytes.find("url(", at + 4)) {
    const std::size_t close = css->bytes.find(')', at);
    const std::string name(css->bytes.substr(at + 4, close - at - 4));
    const std::optional<MathsFile> font = findMathsFile(name);
    ASSERT_TRUE(font.has_value()) << name;
    EXPECT_EQ(font->bytes, readWhole(std::string(QUENZEL_MATHS_DIR) + "/" + name)) << name;
    EXPECT_FALSE(font->bytes.empty()) << name;
    ++fonts;
  }
  EXPECT_GT(fonts, 0u);
}

TEST(MathsFiles, ContentTypesAndUnknownNames) {
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"katex.min.css", "text/css; charset=utf-8"},
      {"katex.min.js", "text/javascript; charset=utf-8"},
      {"contrib/auto-render.min.js", "text/javascript; charset=utf-8"},
      {"fonts/KaTeX_Main-Regular.woff2", "font/woff2"},
      {"fonts/KaTeX_Main-Regular.woff", "font/woff"},
      {"fonts/KaTeX_Main-Regular.ttf", "font/ttf"},
  };
  for (const auto& c : cases) {
    const std::optional<MathsFile> file = findMathsFile(c.name);
    ASSERT_TRUE(file.has_value()) << c.name;
    EXPECT_EQ(file->contentType, c.type) << c.name;
  }
  for (const char* name : {"", "fonts", "fonts/", "katex.css", "../katex.min.css",
                           "dist/katex.min.css", "LICENSE", "katex.min.css/"}) {
    EXPECT_FALSE(findMathsFile(name).has_value()) << name;
  }
}

}  // namespace
}  // namespace quenzel::templates
