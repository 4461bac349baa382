/*
 * Checks how a file extension turns into a content type: first the table built with no files, then
 * text fed in directly, then files on disk, and last the lookup that takes the system files into
 * account. The first three tests build their own MimeTable, so entries added in one cannot leak
 * into another. The last one asserts only what must hold whatever the machine has installed. An
 * empty answer means that the extension is unknown.
 */
#include "static/mime_types.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace quenzel::files {
namespace {

TEST(MimeTypes, BuiltInTable) {
  const MimeTable t = MimeTable::build({});
  struct Case {
    const char* ext;
    const char* type;
  };
  const Case cases[] = {
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
      {".PNG", "image/png"},  // upper case falls back to the lower-case table
      {".Html", "text/html; charset=utf-8"},
      {".md", ""},
      {".", ""},
      {"", ""},
      {"png", ""},  // the dot is part of the extension
  };
  for (const Case& c : cases) {
    EXPECT_EQ(t.lookup(c.ext), c.type) << c.ext;
  }
}

TEST(MimeTypes, FileLinesOverrideAndAddCharset) {
  MimeTable t = MimeTable::build({});
  // Extensions are listed without their dot, so "text/markdown md markdown" answers for both ".md"
  // and ".markdown". Several lines must add nothing: the blank ones, a type with no extension
  // after it, a first word without a slash, and a line that starts with "#".
  t.addFileText(
      "# a comment line\n"
      "text/markdown md markdown\n"
      "application/xml xml   # a trailing comment names no extension\n"
      "\n"
      "   \t\n"
      "image/x-lone\n"
      "text/plain;charset=latin1 tx1\n"
      "not-a-type foo\n"
      "text/x-Case FooBar\n"
      "#text/hidden hid\n");
  EXPECT_EQ(t.lookup(".md"), "text/markdown; charset=utf-8");
  EXPECT_EQ(t.lookup(".markdown"), "text/markdown; charset=utf-8");
  // Replaces the built-in "text/xml; charset=utf-8". No charset is appended, because the new type
  // does not start with "text/".
  EXPECT_EQ(t.lookup(".xml"), "application/xml");
  EXPECT_EQ(t.lookup(".tx1"), "text/plain;charset=latin1");  // has a charset already
  EXPECT_EQ(t.lookup(".comment"), "");
  EXPECT_EQ(t.lookup(".foo"), "");
  EXPECT_EQ(t.lookup(".hid"), "");
  EXPECT_EQ(t.lookup(".png"), "image/png");  // untouched built-in entry
  // As written first, then lower case.
  EXPECT_EQ(t.lookup(".FooBar"), "text/x-Case; charset=utf-8");
  // No entry is spelled this way, so the answer comes through "foobar": adding "FooBar" has to
  // fill a lower-case entry too.
  EXPECT_EQ(t.lookup(".FOOBAR"), "text/x-Case; charset=utf-8");
  EXPECT_EQ(t.lookup(".MD"), "text/markdown; charset=utf-8");
}

TEST(MimeTypes, LaterFilesOverrideEarlierAndMissingOnesAreSkipped) {
  const support::TempDir dir;
  const std::string first = dir.path() / "first.types";
  const std::string second = dir.path() / "second.types";
  dir.write("first.types", "text/x-one one\nimage/x-first both\ntext/x-css css\n");
  dir.write("second.types", "image/x-second both\n");
  const std::string missing = dir.path() / "missing.types";
  // The missing file stands between the other two, so ".both" can only become "image/x-second" if
  // reading goes on after it. The views point into the three strings above, which must outlive the
  // call to build.
  const std::string_view files[] = {first, missing, second};
  const MimeTable t = MimeTable::build(files);
  EXPECT_EQ(t.lookup(".one"), "text/x-one; charset=utf-8");
  EXPECT_EQ(t.lookup(".both"), "image/x-second");
  EXPECT_EQ(t.lookup(".css"), "text/x-css; charset=utf-8");  // the file beats the built-in table
}

TEST(MimeTypes, SystemTableListsTheFourFilesAndKeepsTextCharsets) {
  const auto files = systemMimeFiles();
  // Stops the test here on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0], "/etc/mime.types");
  EXPECT_EQ(files[1], "/etc/apache2/mime.types");
  EXPECT_EQ(files[2], "/etc/apache/mime.types");
  EXPECT_EQ(files[3], "/etc/httpd/conf/mime.types");
  // Whatever the system files say, these types stay known and text types carry a charset.
  for (const char* ext : {".css", ".html", ".js", ".png", ".json", ".CSS"}) {
    const std::string_view type = typeByExtension(ext);
    EXPECT_FALSE(type.empty()) << ext;
    // A system file may map ".js" to an "application/" type, which passes without a charset.
    if (type.starts_with("text/")) {
      EXPECT_NE(type.find("charset="), std::string_view::npos) << ext;
    }
  }
  EXPECT_EQ(typeByExtension(".no-such-extension-here"), "");
}

}  // namespace
}  // namespace quenzel::files
