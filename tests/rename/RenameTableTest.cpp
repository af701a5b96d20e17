#include <gtest/gtest.h>

#include <string>

#include "rename/Rename.h"

namespace {

const char* ResolveText(const CRenameTable& table, const std::string& reference) {
    const std::string* result = table.Resolve(reference.data(), reference.size());
    return result != nullptr ? result->c_str() : nullptr;
}

TEST(CRenameTable, ResolvesIgnoringAsciiCase) {
    CRenameTable table;
    table.Add("Img", "n1");
    table.Add("other", "n2");
    EXPECT_STREQ(ResolveText(table, "IMG"), "n1");
    EXPECT_STREQ(ResolveText(table, "img"), "n1");
    EXPECT_STREQ(ResolveText(table, "OTHER"), "n2");
    EXPECT_EQ(ResolveText(table, "Im"), nullptr);
    EXPECT_EQ(ResolveText(table, ""), nullptr);
}

// A GBK trail byte that looks like a letter is compared exactly, although its folded text
// meets the other one's.
TEST(CRenameTable, GbkTrailBytesAreNotFolded) {
    CRenameTable table;
    table.Add("\xb0" "A", "pair");
    EXPECT_STREQ(ResolveText(table, "\xb0" "A"), "pair");
    EXPECT_EQ(ResolveText(table, "\xb0" "a"), nullptr);
}

// Renaming entry after entry: the first matching rename wins, and a rewritten reference is
// seen again only by later renames.
TEST(CRenameTable, FollowsLaterRenamesOnly) {
    CRenameTable forward;
    forward.Add("a", "x");
    forward.Add("X", "y");
    EXPECT_STREQ(ResolveText(forward, "A"), "y");
    EXPECT_STREQ(ResolveText(forward, "x"), "y");

    CRenameTable backward;
    backward.Add("x", "y");
    backward.Add("a", "x");
    EXPECT_STREQ(ResolveText(backward, "a"), "x");

    CRenameTable sameFold;
    sameFold.Add("A", "first");
    sameFold.Add("a", "second");
    EXPECT_STREQ(ResolveText(sameFold, "a"), "first");
}

TEST(CRenameTable, TextsWithNulBytesAreWhole) {
    CRenameTable table;
    table.Add(std::string("0\0" "1", 3), "n");
    EXPECT_EQ(ResolveText(table, "0"), nullptr);
    EXPECT_STREQ(ResolveText(table, std::string("0\0" "1", 3)), "n");
}

}  // namespace
