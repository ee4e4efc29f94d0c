// The shell's own pages: each text keeps one address for the run, and only an address the
// host handed out finds a text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "view_common.hpp"

namespace {

// Addresses are the base plus a number counted from 1 in the order of first request. Asking again
// for a known text returns its old number instead of using up a new one.
TEST(OwnPages, EachTextKeepsItsAddress) {
    host::OwnPages pages;
    const std::string base = host::ownPagesAddress();
    EXPECT_EQ(pages.addressOf("<p>splash</p>"), base + "1");
    EXPECT_EQ(pages.addressOf("<p>offline</p>"), base + "2");
    EXPECT_EQ(pages.addressOf("<p>splash</p>"), base + "1");
    ASSERT_NE(pages.find(base + "2"), nullptr);
    EXPECT_EQ(*pages.find(base + "2"), "<p>offline</p>");
}

TEST(OwnPages, OnlyAnAddressHandedOutFindsAText) {
    host::OwnPages pages;
    const std::string base = host::ownPagesAddress();
    pages.addressOf("<p>splash</p>");
    struct Case {
        std::string address;
        bool found;
    };
    // What follows the base must be one to six digits, optionally with a query or fragment, and
    // name a number already handed out. Leading zeros are fine, so 01 finds text 1, but 0000001
    // has seven digits. 18446744073709551617 is 2^64 + 1 and would wrap to 1 in 64-bit arithmetic.
    const Case cases[] = {
        {base + "1", true},
        {base + "1?from=history", true},
        {base + "1#top", true},
        {base + "01", true},
        {base + "0", false},
        {base + "2", false},
        {base, false},
        {base + "1x", false},
        {base + "+1", false},
        {base + "0000001", false},  // past six digits
        {base + "18446744073709551617", false},
        {base + "1/..", false},
        {"about:blank", false},
        {"https://example.test/1", false},
        {base.substr(0, base.size() - 1) + "X/1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(pages.find(c.address) != nullptr, c.found);
    }
}

TEST(OwnPages, TheAddressCannotBeGuessed) {
    const std::string& base = host::ownPagesAddress();
    EXPECT_EQ(&base, &host::ownPagesAddress()) << "one address for the whole run";
    std::string name = host::unguessableName();
    EXPECT_EQ(name.size(), 32u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    EXPECT_NE(name, host::unguessableName());
    // Measures the longest unbroken run of hex digits in the base address. At least 32 in a row
    // shows that it contains a part as long as an unguessable name, wherever in the address that
    // stands.
    std::size_t run = 0, longest = 0;
    for (char c : base) {
        run = std::isxdigit(static_cast<unsigned char>(c)) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    EXPECT_GE(longest, 32u) << base;
}

}  // namespace
