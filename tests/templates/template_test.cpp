// The template engine: the context each insertion is escaped for, comment removal in HTML text,
// scripts and styles (strings kept whole), the contexts it refuses at parse time, and what it
// finds that the page text runs without a nonce (handler texts, script digests).
#include "templates/template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenzel::templates {
namespace {

std::string run(std::string_view text, const PageModel& model) {
  Result<Template> t = Template::parse("t", text);
  if (!t) {
    ADD_FAILURE() << "parse failed: " << t.error().text() << "\nfor: " << text;
    return {};
  }
  return t->execute(model);
}

TEST(Template, EscapesEachInsertionForItsContext) {
  const PageModel hostile{"<a&\"'+>/", "<b class=\"x\">&amp;</b>", {}};
  struct Case {
    const char* text;
    const char* out;
  };
  const Case cases[] = {
      // HTML text and title/textarea text: the HTML table.
      {"<p>{{.Title}}</p>", "<p>&lt;a&amp;&#34;&#39;&#43;&gt;/</p>"},
      {"<title>{{.Title}}</title>", "<title>&lt;a&amp;&#34;&#39;&#43;&gt;/</title>"},
      {"<TITLE>{{ .Title }}</TITLE>", "<TITLE>&lt;a&amp;&#34;&#39;&#43;&gt;/</TITLE>"},
      {"<textarea>{{.Title}}</textarea>", "<textarea>&lt;a&amp;&#34;&#39;&#43;&gt;/</textarea>"},
      // A double-quoted attribute value: the same table.
      {"<a title=\"x {{.Title}}\">y</a>", "<a title=\"x &lt;a&amp;&#34;&#39;&#43;&gt;/\">y</a>"},
      // Quoted strings in a script: the JavaScript-string escaping.
      {"<script>var s = \"{{.Title}}\";</script>",
       "<script>var s = \"\\u003ca\\u0026\\u0022\\u0027\\u002b\\u003e\\/\";</script>"},
      {"<script type=\"module\">f('{{.Title}}');</script>",
       "<script type=\"module\">f('\\u003ca\\u0026\\u0022\\u0027\\u002b\\u003e\\/');</script>"},
      {"<SCRIPT>x = \"a\\\"{{.Title}}\";</SCRIPT>",
       "<SCRIPT>x = \"a\\\"\\u003ca\\u0026\\u0022\\u0027\\u002b\\u003e\\/\";</SCRIPT>"},
      // Content is an HTML fragment: raw, in HTML text.
      {"<div>{{.Content}}</div>", "<div><b class=\"x\">&amp;</b></div>"},
      // Back in text after a script or a title element ends.
      {"<script>var a = 'x';</script><i>{{.Title}}</i>",
       "<script>var a = 'x';</script><i>&lt;a&amp;&#34;&#39;&#43;&gt;/</i>"},
      {"<title>t</title>{{.Content}}", "<title>t</title><b class=\"x\">&amp;</b>"},
      // A "<" that opens no tag stays text.
      {"1 < 2 {{.Title}}", "1 < 2 &lt;a&amp;&#34;&#39;&#43;&gt;/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.text, hostile), c.out) << c.text;
  }
}

TEST(Template, FillsEveryInsertionAndCopiesTheRest) {
  const std::string text = "\n<!DOCTYPE html><p>{{.Title}}|{{.Title}}|{{.Content}}</p>\n";
  EXPECT_EQ(run(text, {"a", "<hr>", {}}), "\n<!DOCTYPE html><p>a|a|<hr></p>\n");
  EXPECT_EQ(run(text, {}), "\n<!DOCTYPE html><p>||</p>\n");
  EXPECT_EQ(run("no actions at all", {"x", "y", {}}), "no actions at all");
  const std::string big(100000, '&');
  EXPECT_EQ(run("{{.Title}}", {big, "", {}}).size(), big.size() * 5);
}

TEST(Template, RemovesComments) {
  struct Case {
    const char* text;
    const char* out;
  };
  const Case cases[] = {
      {"<p>a<!-- note -->b</p>", "<p>ab</p>"},
      {"a\n  <!-- a line of its own -->\nb", "a\nb"},
      {"a\n<!-- several\nlines -->\nb", "a\nb"},
      {"<!-- {{.Title}} -->x", "x"},
      {"a<!-->b<!--->c", "abc"},
      {"<script>\nvar a = 1; // note\nvar b = 2;\n</script>",
       "<script>\nvar a = 1;\nvar b = 2;\n</script>"},
      {"<script>\n  // a line of its own\nx();\n</script>", "<script>\nx();\n</script>"},
      {"<script>a/* c */b</script>", "<script>a b</script>"},
      {"<script>a/* two\nlines */b</script>", "<script>a\nb</script>"},
      {"<script>\n  /* block\n     comment */\nf();\n</script>", "<script>\nf();\n</script>"},
      {"<script>f(); // last</script>", "<script>f();</script>"},
      {"<style>\n/* c */\nbody {}\n</style>", "<style>\nbody {}\n</style>"},
      {"<style>a { content: '/* kept */'; }</style>",
       "<style>a { content: '/* kept */'; }</style>"},
      // Strings keep their slashes; so does HTML text, where // is no comment.
      {"<script>var u = \"ws://\" + h; var v = '/*x*/'; var w = \"a\\\"//b\";</script>",
       "<script>var u = \"ws://\" + h; var v = '/*x*/'; var w = \"a\\\"//b\";</script>"},
      {"<script>var t = `a // b`;</script>", "<script>var t = `a // b`;</script>"},
      {"<p>http://x // y /* z */</p>", "<p>http://x // y /* z */</p>"},
      {"<a href=\"http://x/\">y</a>", "<a href=\"http://x/\">y</a>"},
      // Title text holds no comments: "<!--" there is text.
      {"<title>a <!-- b --></title>", "<title>a <!-- b --></title>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.text, {"T", "C", {}}), c.out) << c.text;
  }
}

TEST(Template, RefusesWhatItCannotEscape) {
  const char* cases[] = {
      // Contexts without an escaper.
      "<script>var x = {{.Title}};</script>",
      "<script>var x = `{{.Title}}`;</script>",
      "<script>var s = \"{{.Content}}\";</script>",
      "<style>{{.Title}}</style>",
      "<style>a { content: \"{{.Title}}\"; }</style>",
      "<title>{{.Content}}</title>",
      "<script nonce={{.Nonce}}></script>",
      "<p title=\"{{.Content}}\">",
      "<a title='{{.Title}}'>",
      "<a title={{.Title}}>",
      "<a {{.Title}}>",
      "<{{.Title}}>",
      "<p></{{.Title}}>",
      "<title></{{.Title}} x></title>",
      "<a href=\"{{.Title}}\">",
      "<img src=\"{{.Title}}\">",
      "<a onclick=\"{{.Title}}\">",
      "<p style=\"{{.Title}}\">",
      "<!DOCTYPE {{.Title}}>",
      // What a policy would hash or name must be exactly the text the browser reads.
      "<i onclick=\"f(&quot;x&quot;)\">",
      "<script integrity=\"{{.Title}}\"></script>",
      "<script integrity=\"sha384-a{{.Nonce}}\"></script>",
      // Malformed actions and unknown fields.
      "{{.LastMod}}",
      "{{.Other}}",
      "{{if .Title}}x{{end}}",
      "{{.Title",
      // Unterminated constructs.
      "<!-- open",
      "<script>/* open</script>",
      "<script>var s = \"abc\n\";</script>",
      "<script>var s = \"</script>\";",
      "<script>var t = `${a}`;</script>",
      "<script><!-- x --></script>",
      "<p title=\"abc",
      "<p",
  };
  for (const char* text : cases) {
    Result<Template> t = Template::parse("t", text);
    EXPECT_FALSE(t.has_value()) << text;
  }
}

TEST(Template, FillsTheNonceLikeAnyTextField) {
  const PageModel model{"t", "", {}, "n0+n<ce"};
  EXPECT_EQ(run("<script nonce=\"{{.Nonce}}\">f();</script><p>{{.Nonce}}</p>", model),
            "<script nonce=\"n0&#43;n&lt;ce\">f();</script><p>n0&#43;n&lt;ce</p>");
  EXPECT_EQ(run("<script>var n = \"{{.Nonce}}\";</script>", model),
            "<script>var n = \"n0\\u002bn\\u003cce\";</script>");
}

TEST(Template, FindsTheHandlersAndScriptDigestsOfThePageText) {
  struct Case {
    const char* text;
    std::vector<std::string> handlers;
    std::vector<std::string> digests;
  };
  const Case cases[] = {
      {"<input onclick=\"a()\"><b ONMOUSEOVER='b(\"x\")'><i onclick=go()>",
       {"a()", "b(\"x\")", "go()"},
       {}},
      {"<i onclick=\"a()\"><p onclick=\"a()\"><p onclick=\"\">", {"a()", ""}, {}},
      {"<script src=\"x.js\" integrity=\" sha384-A\tsha512-B \"></script>"
       "<SCRIPT INTEGRITY='sha384-A'></SCRIPT>",
       {},
       {"sha384-A", "sha512-B"}},
      // Not the page's own markup, or not a script's digest: a link's digest, a handler named
      // only in script text or in a comment, an attribute named just "on", an end tag's.
      {"<link integrity=\"sha384-C\"><script>var s = '<i onclick=\"x()\">';</script>"
       "<!-- <i onclick=\"c()\"> --><p on=\"2\"></p onclick=\"d()\">",
       {},
       {}},
  };
  for (const Case& c : cases) {
    Result<Template> t = Template::parse("t", c.text);
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error().text();
    EXPECT_EQ(t->handlers(), c.handlers) << c.text;
    EXPECT_EQ(t->scriptDigests(), c.digests) << c.text;
  }
}

TEST(Template, ErrorNamesTheTemplateAndLine) {
  Result<Template> t = Template::parse("t", "<p>\n\n<script>x = {{.Title}}</script>");
  ASSERT_FALSE(t.has_value());
  EXPECT_NE(t.error().text().find("t:3:"), std::string::npos) << t.error().text();
}

}  // namespace
}  // namespace quenzel::templates
