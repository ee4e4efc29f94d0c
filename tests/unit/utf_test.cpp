/*
 * Checks the conversions between UTF-8 and UTF-16, on sound text and on malformed input, and that
 * random bytes really arrive in the buffer.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "platform/platform.hpp"

namespace {

TEST(Utf16, RoundTripsEveryPlane) {
    // The explicit 10 keeps the text after the embedded zero, which must survive as well.
    const std::string texts[] = {"",
                                 "Vellamoria",
                                 "Vellamoria \u2013 Admin",
                                 "Gr\u00fc\u00dfe",
                                 "\U0001F37D plate",
                                 std::string("nul\0inside", 10)};
    for (const std::string& t : texts) EXPECT_EQ(platform::fromUtf16(platform::toUtf16(t)), t);
    // A round trip alone would miss two errors that cancel out, so the UTF-16 side is also
    // compared directly. U+1F37D needs the surrogate pair D83C DF7D.
    EXPECT_EQ(platform::toUtf16("\u2013"), u"\u2013");
    EXPECT_EQ(platform::toUtf16("\U0001F37D"), u"\U0001F37D");
}

TEST(Utf16, MalformedInputBecomesReplacementCharacters) {
    struct Case {
        std::string in;
        std::u16string out;
    };
    const Case cases[] = {
        // One replacement per maximal subpart, as Windows and browsers decode.
        {"a\xff"
         "b",
         u"a\uFFFDb"},
        {"\xe2\x80", u"\uFFFD"},                            // truncated sequence
        {"\xc0\xaf", u"\uFFFD\uFFFD"},                      // overlong "/"
        {"\xe0\x80\xaf", u"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
        {"\xed\xa0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xf4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
    };
    for (const Case& c : cases) EXPECT_EQ(platform::toUtf16(c.in), c.out);
    // Only the lone surrogate is replaced; the letter after it is kept.
    EXPECT_EQ(platform::fromUtf16(u"x\xD800y"), "x\uFFFDy");
}

TEST(RandomBytes, FillsTheBuffer) {
    unsigned char a[32] = {}, b[32] = {};
    ASSERT_TRUE(platform::randomBytes(a, sizeof a));
    ASSERT_TRUE(platform::randomBytes(b, sizeof b));
    // Both buffers start zeroed, so a call that wrote nothing would leave them equal.
    EXPECT_NE(std::memcmp(a, b, sizeof a), 0);
}

}  // namespace
