/*
 * Pins the exact bytes of a red console line and the rule that decides whether colour is used.
 */
#include "base/console.h"

#include <gtest/gtest.h>

namespace quenzel {
namespace {

TEST(Console, RedLineBytes) {
  EXPECT_EQ(console::formatRed("gone.md", true), "\x1b[31mgone.md\n\x1b[0m");
  // A newline already present is not doubled, and the reset sequence follows it.
  EXPECT_EQ(console::formatRed("done\n", true), "\x1b[31mdone\n\x1b[0m");
  EXPECT_EQ(console::formatRed("gone.md", false), "gone.md\n");
  EXPECT_EQ(console::formatRed("100%s", false), "100%s\n");
}

TEST(Console, ColourDecision) {
  EXPECT_FALSE(console::decideColour("dumb", true));
  EXPECT_TRUE(console::decideColour("xterm", true));
  // A null name still allows colour; only exactly "dumb" refuses it.
  EXPECT_TRUE(console::decideColour(nullptr, true));
  EXPECT_TRUE(console::decideColour("Dumb", true));
  EXPECT_TRUE(console::decideColour("dumb ", true));
  EXPECT_FALSE(console::decideColour("xterm", false));
  EXPECT_FALSE(console::decideColour(nullptr, false));
}

}  // namespace
}  // namespace quenzel
