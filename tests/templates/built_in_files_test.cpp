// The embedded library files: the same bytes as their folders of third_party/, digests of the
// maths files that match the document page's integrity attributes, every font the maths
// stylesheet names, every file the highlighter's language index names, the addresses the page
// asks for, and content types.
#include "templates/built_in_files.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <sstream>
#include <string>

#include "templates/pages.h"

namespace quenzel::templates {
namespace {

// The closing slash lets a file name be appended directly. The version is part of the address, so
// a library update has to change these too.
constexpr std::string_view kMaths = "katex@0.13.11/";
constexpr std::string_view kHighlighter = "highlight.js@11.13.0/";
constexpr std::string_view kDiagrams = "mermaid@13.0.0/";

std::string readWhole(const std::string& path) {
  // A file that cannot be opened reads as an empty string without an error, which is why tests
  // below also check that bytes are not empty.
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
  // Base64 turns each 3 bytes into 4 characters and EVP_EncodeBlock adds a final NUL: the 48 bytes
  // of SHA-384 need 64 + 1, well within twice the largest digest size.
  unsigned char text[2 * EVP_MAX_MD_SIZE];
  // The returned length leaves out the NUL, so the string ends with the last base64 character.
  const int n = EVP_EncodeBlock(text, digest, static_cast<int>(length));
  return "sha384-" + std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n));
}

std::optional<BuiltInFile> mathsFile(std::string_view name) {
  return findBuiltInFile(std::string(kMaths) + std::string(name));
}

// Ties three things together for each file: the embedded bytes, the file in the source folder and
// the digest in the page. Updating the library without the page's integrity attributes fails here.
TEST(BuiltInFiles, MathsFilesHaveTheBytesAndDigestsThePageNames) {
  const std::string page(documentPageText());
  for (const char* name : {"katex.min.css", "katex.min.js", "contrib/auto-render.min.js"}) {
    const std::optional<BuiltInFile> file = mathsFile(name);
    ASSERT_TRUE(file.has_value()) << name;
    EXPECT_EQ(file->bytes, readWhole(std::string(QUENZEL_MATHS_DIR) + "/" + name)) << name;
    // The CDN tag of this file carries the digest of these very bytes.
    const std::string url = std::string("https://cdn.jsdelivr.net/npm/katex@0.13.11/dist/") + name;
    // With the quotes, only a complete attribute value matches, not a longer address that contains
    // this one.
    const std::size_t at = page.find("\"" + url + "\"");
    ASSERT_NE(at, std::string::npos) << name;
    // The search runs from the address to the end of its tag, so integrity has to stand after the
    // address, and another tag's digest cannot match.
    const std::size_t end = page.find('>', at);
    EXPECT_NE(page.substr(at, end - at).find("integrity=\"" + integrityOf(file->bytes) + "\""),
              std::string::npos)
        << name;
  }
}

TEST(BuiltInFiles, EveryFontTheMathsStylesheetNames) {
  const std::optional<BuiltInFile> css = mathsFile("katex.min.css");
  ASSERT_TRUE(css.has_value());
  std::size_t fonts = 0;
  for (std::size_t at = css->bytes.find("url("); at != std::string_view::npos;
       at = css->bytes.find("url(", at + 4)) {
    const std::size_t close = css->bytes.find(')', at);
    // The name lies between "url(" and ")": for "url(fonts/x.woff2)" at is 0 and close is 17, so
    // 13 characters from 4 give "fonts/x.woff2". Quotes inside the brackets would become part of
    // the name and fail the lookup.
    const std::string name(css->bytes.substr(at + 4, close - at - 4));
    const std::optional<BuiltInFile> font = mathsFile(name);
    ASSERT_TRUE(font.has_value()) << name;
    EXPECT_EQ(font->bytes, readWhole(std::string(QUENZEL_MATHS_DIR) + "/" + name)) << name;
    // Guards the comparison above, which two empty strings would pass.
    EXPECT_FALSE(font->bytes.empty()) << name;
    ++fonts;
  }
  // With no "url(" found the loop would check nothing and still pass.
  EXPECT_GT(fonts, 0u);
}

TEST(BuiltInFiles, HighlighterAndDiagramFilesAreTheirFolders) {
  const std::string highlightDir = std::string(QUENZEL_THIRD_PARTY_DIR) + "/highlight.js/";
  const struct {
    std::string address;
    std::string file;
  } cases[] = {
      {std::string(kHighlighter) + "highlight.min.js", highlightDir + "highlight.min.js"},
      {std::string(kHighlighter) + "languages.json", highlightDir + "languages.json"},
      {std::string(kHighlighter) + "languages/haskell.min.js",
       highlightDir + "languages/haskell.min.js"},
      {std::string(kDiagrams) + "mermaid.min.js",
       std::string(QUENZEL_THIRD_PARTY_DIR) + "/mermaid/dist/mermaid.min.js"},
  };
  for (const auto& c : cases) {
    const std::optional<BuiltInFile> file = findBuiltInFile(c.address);
    ASSERT_TRUE(file.has_value()) << c.address;
    const std::string bytes = readWhole(c.file);
    // An unreadable source file must not pass as equal to an empty embedded one.
    EXPECT_FALSE(bytes.empty()) << c.file;
    // Compared by size first: a failure then prints no megabytes of script.
    ASSERT_EQ(file->bytes.size(), bytes.size()) << c.address;
    // EXPECT_TRUE on the comparison prints no contents, where EXPECT_EQ would print both files
    // when bytes of equal number differ.
    EXPECT_TRUE(file->bytes == bytes) << c.address;
  }
}

// Every file the language index names is served: the page asks for "languages/NAME.min.js".
TEST(BuiltInFiles, EveryFileTheLanguageIndexNames) {
  const std::optional<BuiltInFile> index =
      findBuiltInFile(std::string(kHighlighter) + "languages.json");
  ASSERT_TRUE(index.has_value());
  std::size_t files = 0;
  // Looks for a colon directly followed by a quote, which picks out the string values and passes
  // over the keys. This relies on the index having no space after its colons.
  for (std::size_t at = index->bytes.find(":\""); at != std::string_view::npos;
       at = index->bytes.find(":\"", at + 2)) {
    const std::size_t close = index->bytes.find('"', at + 2);
    // In {"hs":"haskell"} at is 5 and close is 14, so the 7 characters from 7 give "haskell".
    const std::string name(index->bytes.substr(at + 2, close - at - 2));
    EXPECT_TRUE(findBuiltInFile(std::string(kHighlighter) + "languages/" + name + ".min.js"))
        << name;
    ++files;
  }
  // Counts entries, not distinct files, and fails if a change of the index's layout leaves the
  // search with few or no matches.
  EXPECT_GT(files, 100u);
}

// The document page asks for each library below "/%25" and its name (the "%" encoded).
TEST(BuiltInFiles, ThePageNamesEveryLibrary) {
  const std::string page(documentPageText());
  // The exact count keeps an empty or shortened list from passing the loop below.
  ASSERT_EQ(builtInLibraries().size(), 3u);
  for (std::string_view library : builtInLibraries()) {
    // The slash after the name keeps a longer version number from matching as a prefix.
    EXPECT_NE(page.find("/%25" + std::string(library) + "/"), std::string::npos) << library;
  }
}

TEST(BuiltInFiles, ContentTypesAndUnknownNames) {
  // Covers each of the three libraries and each kind of file they are asked for here: style,
  // script, JSON and the three font formats.
  const struct {
    std::string name;
    const char* type;
  } cases[] = {
      {std::string(kMaths) + "katex.min.css", "text/css; charset=utf-8"},
      {std::string(kMaths) + "katex.min.js", "text/javascript; charset=utf-8"},
      {std::string(kMaths) + "contrib/auto-render.min.js", "text/javascript; charset=utf-8"},
      {std::string(kMaths) + "fonts/KaTeX_Main-Regular.woff2", "font/woff2"},
      {std::string(kMaths) + "fonts/KaTeX_Main-Regular.woff", "font/woff"},
      {std::string(kMaths) + "fonts/KaTeX_Main-Regular.ttf", "font/ttf"},
      {std::string(kHighlighter) + "highlight.min.js", "text/javascript; charset=utf-8"},
      {std::string(kHighlighter) + "languages.json", "application/json"},
      {std::string(kDiagrams) + "mermaid.min.js", "text/javascript; charset=utf-8"},
  };
  for (const auto& c : cases) {
    const std::optional<BuiltInFile> file = findBuiltInFile(c.name);
    ASSERT_TRUE(file.has_value()) << c.name;
    EXPECT_EQ(file->contentType, c.type) << c.name;
  }
  // Near misses of real addresses. A lookup must match the whole address: no leading or trailing
  // slash, folder, "..", other version or source folder such as dist/ is accepted, and licence and
  // readme files are not served.
  for (const char* name :
       {"", "katex.min.css", "katex@0.13.11", "katex@0.13.11/", "katex@0.13.11/fonts",
        "katex@0.13.11/fonts/", "katex@0.13.11/katex.css", "katex@0.13.11/../katex.min.css",
        "katex@0.13.11/dist/katex.min.css", "katex@0.13.11/LICENSE", "katex@0.13.11/katex.min.css/",
        "katex@0.13.12/katex.min.css", "highlight.js@11.13.0/LICENSE",
        "highlight.js@11.13.0/languages/javascript.min.js", "highlight.js@11.13.0/README.md",
        "mermaid@13.0.0/LICENSE", "mermaid@13.0.0/dist/mermaid.min.js",
        "/katex@0.13.11/katex.min.css"}) {
    EXPECT_FALSE(findBuiltInFile(name).has_value()) << name;
  }
}

}  // namespace
}  // namespace quenzel::templates
