/*
 * Checks the pure functions under the watcher, with no kernel or file system involved: inotify
 * mask bits become a set of event kinds, an event becomes a line of text, and a watched name is
 * tidied. Each test walks a table of inputs and expected results and shares nothing with the
 * others. The quoting cases matter for the text form too, since it puts the name in quotes before
 * the kinds.
 */
#include "watch/event.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

namespace quenzel::watch {
namespace {

// Kinds combine as bits of an unsigned, so expected sets can be built with | from the enumerators.
constexpr unsigned bits(EventKind k) {
  return static_cast<unsigned>(k);
}

TEST(Event, KindsFromMask) {
  struct Case {
    std::uint32_t mask;
    unsigned kinds;
  };
  // Several mask bits give the union of their kinds, and IN_ISDIR adds none. A mask with no kind
  // of its own, such as IN_CLOSE_WRITE, gives 0.
  const Case cases[] = {
      {IN_CREATE, bits(EventKind::create)},
      {IN_MOVED_TO, bits(EventKind::create)},
      {IN_DELETE_SELF, bits(EventKind::remove)},
      {IN_DELETE, bits(EventKind::remove)},
      {IN_MODIFY, bits(EventKind::write)},
      {IN_MOVE_SELF, bits(EventKind::rename)},
      {IN_MOVED_FROM, bits(EventKind::rename)},
      {IN_ATTRIB, bits(EventKind::chmod)},
      {IN_CREATE | IN_ISDIR, bits(EventKind::create)},
      {IN_MODIFY | IN_DELETE_SELF, bits(EventKind::remove) | bits(EventKind::write)},
      {IN_CLOSE_WRITE, 0},
      {IN_OPEN | IN_ACCESS, 0},
      {IN_IGNORED, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kindsFromMask(c.mask), c.kinds) << std::hex << c.mask;
  }
  // The watch mask asks for exactly the eight bits that the table maps to a kind, so a bit added
  // to one needs a case in the other.
  EXPECT_EQ(kWatchMask, std::uint32_t{IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_CREATE | IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF});
}

TEST(Event, TextFormKindOrder) {
  struct Case {
    unsigned kinds;
    const char* text;
  };
  // The words follow a fixed order, however the set was built: 31 has all five low bits set and
  // names all five kinds. An empty set still leaves the colon and the space.
  const Case cases[] = {
      {bits(EventKind::write), "\"notes.md\": WRITE"},
      {bits(EventKind::chmod), "\"notes.md\": CHMOD"},
      {bits(EventKind::remove) | bits(EventKind::write), "\"notes.md\": REMOVE|WRITE"},
      {bits(EventKind::chmod) | bits(EventKind::create) | bits(EventKind::rename),
       "\"notes.md\": CREATE|RENAME|CHMOD"},
      {31, "\"notes.md\": CREATE|REMOVE|WRITE|RENAME|CHMOD"},
      {0, "\"notes.md\": "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(textForm(Event{"notes.md", c.kinds, 1}), c.text);
  }
}

TEST(Event, Quoting) {
  struct Case {
    // A std::string rather than a C string, because one case holds a NUL in the middle and needs
    // its explicit length of 5.
    std::string name;
    std::string quoted;
  };
  const Case cases[] = {
      {"a.md", R"("a.md")"},
      {"", R"("")"},
      {"dir/b c.md", R"("dir/b c.md")"},
      {"say \"hi\".md", R"("say \"hi\".md")"},
      {"back\\slash", R"("back\\slash")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x01\x1b\x1f\x7f", R"("\x01\x1b\x1f\x7f")"},
      {"caf\xc3\xa9.md", "\"caf\xc3\xa9.md\""},                            // é stays
      {"\xe6\x97\xa5\xe6\x9c\xac.md", "\"\xe6\x97\xa5\xe6\x9c\xac.md\""},  // 日本
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},                        // U+1F600 is a symbol
      {"\xc2\x85", R"("\u0085")"},                                         // C1 control
      {"\xc2\xa0", R"("\u00a0")"},                                         // no-break space
      {"\xc2\xad", R"("\u00ad")"},                                         // soft hyphen (format)
      {"\xe2\x80\x8b", R"("\u200b")"},                                     // zero-width space
      {"\xe2\x80\xa8", R"("\u2028")"},                                     // line separator
      {"\xef\xbb\xbf", R"("\ufeff")"},                                     // byte order mark
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},                             // language tag (format)
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},                             // noncharacter
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                        // truncated
      {"\xc3(", R"("\xc3(")"},                        // bad continuation
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // past U+10FFFF
      {"\x80z", R"("\x80z")"},                        // lone continuation
  };
  for (const Case& c : cases) {
    std::string out;
    writeQuoted(out, c.name);
    EXPECT_EQ(out, c.quoted) << c.quoted;
  }
}

TEST(Event, CleanFileName) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Empty and "." components drop out, so "a//./b//" leaves a/b. A leading slash stays, and a name
  // with nothing left becomes ".".
  const Case cases[] = {
      {"a.md", "a.md"},
      {"./a.md", "a.md"},
      {"dir//b.md", "dir/b.md"},
      {"dir/./b.md", "dir/b.md"},
      {"dir/", "dir"},
      {"doc.md/.", "doc.md"},
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"//a", "/a"},
      {"/tmp/./x/", "/tmp/x"},
      {"a//./b//", "a/b"},
      // ".." is the file system's to resolve: a may be a symbolic link.
      {"a/../b", "a/../b"},
      {"../a", "../a"},
      {"/x/../y", "/x/../y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cleanFileName(c.in), c.out) << c.in;
  }
}

}  // namespace
}  // namespace quenzel::watch
