#include "text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Text, QuotesEveryTextAsAScriptStringLiteral) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"client", "\"client\""},
        {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
        {"\b\f\n\r\t\v", "\"\\b\\f\\n\\r\\t\\v\""},
        {"\a", "\"\\x07\""},  // a JavaScript "\a" would be a plain "a"
        {std::string("a\0b", 3), "\"a\\x00b\""},
        {"\x1b\x1f\x7f", "\"\\x1b\\x1f\\x7f\""},
        {"\u0085\u009f", "\"\\u0085\\u009f\""},
        {"a\u2028b\u2029c", "\"a\\u2028b\\u2029c\""},
        {"Grüße – Kasse 1 … \U0001F37D", "\"Grüße – Kasse 1 … \U0001F37D\""},
        {"</script>", "\"</script>\""},
        {"a\xff"
         "b",
         "\"a\\ufffdb\""},
        {"\xe2\x80", "\"\\ufffd\""},  // truncated sequence: one maximal subpart
        {"\xe2\x80x", "\"\\ufffdx\""},
        {"\xc0\xaf", "\"\\ufffd\\ufffd\""},             // overlong "/"
        {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // encoded surrogate
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},           // a real U+FFFD stays as it is
    };
    for (const Case& c : cases) EXPECT_EQ(text::quoted(c.in, text::Quoting::Script), c.out) << c.in;
}

// What the identity file, the settling of a rejection and the test programs' reports write.
TEST(Text, QuotesJsonAndJsonSafeForHtml) {
    struct Case {
        std::string in;
        std::string json;
        std::string html;
    };
    const Case cases[] = {
        {"Kasse 1", "\"Kasse 1\"", "\"Kasse 1\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\"b\\\\c\""},
        {"\b\f\n\r\t\v\x01\x1f", "\"\\b\\f\\n\\r\\t\\u000b\\u0001\\u001f\"",
         "\"\\b\\f\\n\\r\\t\\u000b\\u0001\\u001f\""},
        {"\x7f\u0085", "\"\x7f\u0085\"", "\"\x7f\u0085\""},
        {"<a href=x>&amp;</a>", "\"<a href=x>&amp;</a>\"",
         "\"\\u003ca href=x\\u003e\\u0026amp;\\u003c/a\\u003e\""},
        {"a\u2028b\u2029c", "\"a\\u2028b\\u2029c\"", "\"a\\u2028b\\u2029c\""},
        {"Grüße – \U0001F37D", "\"Grüße – \U0001F37D\"", "\"Grüße – \U0001F37D\""},
        {"x\xf4\x90\x80\x80y", "\"x\\ufffd\\ufffd\\ufffd\\ufffdy\"", "\"x\\ufffd\\ufffd\\ufffd\\ufffdy\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text::quoted(c.in), c.json) << c.in;
        EXPECT_EQ(text::quoted(c.in, text::Quoting::JsonForHtml), c.html) << c.in;
    }
    // Long plain runs are copied whole, with the escapes between them in place.
    std::string runs;
    for (int i = 0; i < 1000; ++i) runs += "abcdefgh\"";
    std::string expected = "\"";
    for (int i = 0; i < 1000; ++i) expected += "abcdefgh\\\"";
    EXPECT_EQ(text::quoted(runs), expected + "\"");
}

// Each malformed piece reads as one U+FFFD per maximal subpart, as browsers decode.
TEST(Text, DecodesUtf8WithOneReplacementPerMaximalSubpart) {
    struct Case {
        std::string in;
        std::u32string out;
    };
    const Case cases[] = {
        {"a\u00e9\u20ac\U0001F37D", U"a\u00e9\u20ac\U0001F37D"},
        {"\xff", U"\uFFFD"},
        {"\x80\xbf", U"\uFFFD\uFFFD"},  // stray continuation bytes
        {"\xe2\x82", U"\uFFFD"},        // truncated at the end
        {"\xe2\x82x", U"\uFFFDx"},      // truncated before another character
        {"\xf0\x9f\x8d", U"\uFFFD"},
        {"\xc0\xaf", U"\uFFFD\uFFFD"},                      // overlong two-byte form
        {"\xe0\x80\xaf", U"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
        {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xf4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xf5\x80", U"\uFFFD\uFFFD"},
        {"\xed\x9f\xbf", U"\uD7FF"},  // just below the surrogates
        {"\xf4\x8f\xbf\xbf", U"\U0010FFFF"},
    };
    for (const Case& c : cases) {
        std::u32string got;
        std::size_t valid = 0;
        for (std::size_t i = 0; i < c.in.size();) {
            text::Utf8Char ch = text::decodeUtf8(c.in, i);
            ASSERT_GE(ch.Size, 1u);
            got += ch.CodePoint;
            valid += ch.Valid;
            i += ch.Size;
        }
        EXPECT_EQ(got, c.out) << c.in;
        // Round trip: what reads as valid writes back to the same bytes.
        if (valid == got.size()) {
            std::string again;
            for (char32_t cp : got) text::appendUtf8(again, cp);
            EXPECT_EQ(again, c.in);
        }
    }
}

TEST(Text, LetterCaseAndHexAreAsciiOnly) {
    EXPECT_EQ(text::lowered("HTTP://Host.Example/ÄÖ"), "http://host.example/ÄÖ");
    EXPECT_TRUE(text::equalNoCase("DeviceId", "deviceid"));
    EXPECT_FALSE(text::equalNoCase("deviceid", "deviceids"));
    EXPECT_TRUE(text::startsWithNoCase("Location: x", "location:"));
    EXPECT_FALSE(text::startsWithNoCase("Loc", "location:"));
    EXPECT_TRUE(text::endsWithNoCase("Bericht.PDF", ".pdf"));
    EXPECT_FALSE(text::endsWithNoCase("Bericht.pdfx", ".pdf"));
    const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(text::hex(bytes, sizeof bytes), "000fa5ff");
}

}  // namespace
