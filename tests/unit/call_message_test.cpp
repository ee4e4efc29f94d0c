#include "bridge/call_message.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "call_message.hpp"

namespace {

// The token member as messages written out by hand carry it.
const std::string tok = "\"token\":\"" + std::string(testToken) + "\"";

std::string withArgs(const std::string& args) { return callMessage("vlX", args, 7); }

TEST(CallMessage, ReadsWhatJsonAllows) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::string>> args;  // kind, decoded text
    };
    const Case cases[] = {
        {withArgs("[]"), {}},
        {" \r\n\t{ \"args\" : [ \"a\" , null ] , \"name\":\"vlX\",\"seq\" : 7 , " + tok + " } \n",
         {{"string", "a"}, {"null", ""}}},
        {withArgs(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20AC"])"),
         {{"string", "\"\\/\b\f\n\r\t"}, {"string", "\u00e9\u20ac"}}},
        {withArgs(R"(["\ud83c\udf7d", "\ud800", "\udc00x", "\ud800\u0041", "\ud800\ud800\udc00"])"),
         {{"string", "\U0001F37D"},
          {"string", "\uFFFD"},
          {"string", "\uFFFDx"},
          {"string", "\uFFFDA"},
          {"string", "\uFFFD\U00010000"}}},
        {withArgs("[\"Grüße – \xe2\x80\xa8\"]"), {{"string", "Grüße – \u2028"}}},
        {withArgs(R"([0, -1.5e+3, 2E-2, true, false, {"a":[1,{}]}, [[]]])"),
         {{"number", ""},
          {"number", ""},
          {"number", ""},
          {"boolean", ""},
          {"boolean", ""},
          {"object", ""},
          {"array", ""}}},
        // Members the shell does not know are passed over; a repeated one counts last.
        {"{\"extra\":{\"x\":[1,2]}," + tok +
             ",\"seq\":7,\"name\":\"no\",\"name\":\"vlX\",\"args\":[1],\"args\":[\"b\"]}",
         {{"string", "b"}}},
        // ... even when an earlier one had the wrong type (found by the call-message fuzz target).
        {"{\"seq\":\"x\",\"token\":7,\"name\":null,\"args\":{}," + tok +
             ",\"seq\":7,\"name\":\"vlX\",\"args\":[\"b\"]}",
         {{"string", "b"}}},
        // Every well-formed UTF-8 form, the longest code point included.
        {withArgs("[\"\xc2\x80\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"]"),
         {{"string", "\u0080\u0800\ud7ff\ue000\U00010000\U0010FFFF"}}},
    };
    // Read both ways: copying every text, and borrowing those without escapes from the message
    // (as the bridge reads them); the texts must be the same.
    for (const Case& c : cases)
        for (bool borrow : {false, true}) {
            Result<rpc::CallMessage> r =
                rpc::readCallMessage(c.text, std::numeric_limits<std::size_t>::max(), borrow);
            ASSERT_TRUE(r.ok()) << c.text << ": " << r.Error;
            EXPECT_EQ(r.Value.Token, "0123456789abcdef0123456789abcdef");
            EXPECT_EQ(r.Value.Seq, 7u);
            EXPECT_EQ(r.Value.Name, "vlX");
            ASSERT_EQ(r.Value.Args.size(), c.args.size()) << c.text;
            EXPECT_EQ(r.Value.ArgCount, c.args.size()) << c.text;
            for (std::size_t i = 0; i < c.args.size(); ++i) {
                EXPECT_EQ(r.Value.Args[i].Kind, c.args[i].first) << c.text;
                const rpc::CallArgument& arg = r.Value.Args[i];
                EXPECT_EQ(arg.text(), c.args[i].second) << c.text;
                if (!borrow) {
                    EXPECT_FALSE(arg.IsBorrowed);
                    EXPECT_EQ(arg.Text, c.args[i].second) << c.text;
                } else if (arg.IsBorrowed) {
                    // A view into the message itself, and only for a text that needed no decoding.
                    EXPECT_GE(arg.Borrowed.data(), c.text.data());
                    EXPECT_LE(arg.Borrowed.data() + arg.Borrowed.size(), c.text.data() + c.text.size());
                    EXPECT_NE(c.text.find("\"" + c.args[i].second + "\""), std::string::npos) << c.text;
                }
            }
        }
    const std::string plain = withArgs(R"(["Bericht.pdf", "JVBERi0x", "a\nb"])");
    Result<rpc::CallMessage> r = rpc::readCallMessage(plain, 2, true);
    ASSERT_TRUE(r.ok()) << r.Error;
    ASSERT_EQ(r.Value.Args.size(), 2u);
    EXPECT_TRUE(r.Value.Args[0].IsBorrowed && r.Value.Args[1].IsBorrowed);
    EXPECT_EQ(r.Value.Args[1].Borrowed.data(), plain.data() + plain.find("JVBERi0x"));
    EXPECT_EQ(r.Value.ArgCount, 3u);
}

TEST(CallMessage, RefusesWhatIsNotACall) {
    std::string deep(300, '[');
    deep += std::string(300, ']');
    const std::string cases[] = {
        "",
        "   ",
        "null",
        "[]",
        "\"x\"",
        "{",
        "{}",
        withArgs("[]") + "x",
        withArgs("[]") + "{}",
        withArgs("[\"a\tb\"]"),    // raw control character in a string
        withArgs("[\"a\\x41\"]"),  // no such escape
        withArgs("[\"\\u12G4\"]"),
        withArgs("[\"\\u12\"]"),
        withArgs("[\"open"),
        withArgs("[01]"),
        withArgs("[1.]"),
        withArgs("[.5]"),
        withArgs("[+1]"),
        withArgs("[1e]"),
        withArgs("[nul]"),
        withArgs("[True]"),
        withArgs("[1,]"),
        withArgs("[,1]"),
        withArgs("[{\"a\"}]"),
        withArgs("[{\"a\":1,}]"),
        withArgs("[{1:2}]"),
        withArgs("[" + deep + "]"),
        withArgs("\"x\""),
        withArgs("{}"),
        "{" + tok + ",\"seq\":7,\"name\":\"vlX\"}",
        "{" + tok + ",\"seq\":7,\"args\":[]}",
        "{" + tok + ",\"name\":\"vlX\",\"args\":[]}",
        "{\"seq\":7,\"name\":\"vlX\",\"args\":[]}",
        "{\"token\":\"0123456789ABCDEF0123456789ABCDEF\",\"seq\":7,\"name\":\"vlX\",\"args\":[]}",
        "{\"token\":\"0123\",\"seq\":7,\"name\":\"vlX\",\"args\":[]}",
        "{\"token\":7,\"seq\":7,\"name\":\"vlX\",\"args\":[]}",
        "{" + tok + ",\"seq\":-1,\"name\":\"vlX\",\"args\":[]}",
        "{" + tok + ",\"seq\":1.0,\"name\":\"vlX\",\"args\":[]}",
        "{" + tok + ",\"seq\":1e2,\"name\":\"vlX\",\"args\":[]}",
        "{" + tok + ",\"seq\":\"1\",\"name\":\"vlX\",\"args\":[]}",
        "{" + tok + ",\"seq\":12345678901234567890,\"name\":\"vlX\",\"args\":[]}",
        "{" + tok + ",\"seq\":7,\"name\":null,\"args\":[]}",
        // The last occurrence of a member counts, wrong or not.
        "{" + tok + ",\"seq\":7,\"name\":\"vlX\",\"args\":[],\"args\":null}",
        "{" + tok + ",\"seq\":7,\"seq\":\"7\",\"name\":\"vlX\",\"args\":[]}",
        // Text that is not UTF-8, in an argument, in a key or in a value passed over: a stray
        // continuation byte, an overlong form, a surrogate, past U+10FFFF, a cut sequence.
        withArgs("[\"\x80\"]"),
        withArgs("[\"\xc0\xaf\"]"),
        withArgs("[\"\xe0\x9f\xbf\"]"),
        withArgs("[\"\xed\xa0\x80\"]"),
        withArgs("[\"\xf4\x90\x80\x80\"]"),
        withArgs("[\"\xf0\x90\x80\"]"),
        withArgs("[\"\xff\"]"),
        "{\"se\xe1\":1," + tok + ",\"seq\":7,\"name\":\"vlX\",\"args\":[]}",
        withArgs("[{\"k\":\"\xc3\"}]"),
    };
    // Arguments that are not kept are still read in full: a fault in one refuses the message.
    for (std::size_t keep : {std::numeric_limits<std::size_t>::max(), std::size_t{0}, std::size_t{1}}) {
        for (const std::string& c : cases)
            for (bool borrow : {false, true}) {
                Result<rpc::CallMessage> r = rpc::readCallMessage(c, keep, borrow);
                EXPECT_FALSE(r.ok()) << c << " keeping " << keep;
                EXPECT_FALSE(r.Error.empty()) << c;
            }
    }
}

// The head of a message the bridge answers without reading it: the token and sequence
// number as the stub writes them first, checked as in a whole message; whatever follows,
// cut or not, is not looked at.
TEST(CallMessage, HeadGivesTokenAndSequenceNumberAlone) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string head;
        bool found;
        std::uint64_t seq = 0;
    };
    const Case cases[] = {
        {"{" + tok + ",\"seq\":7,\"name\":\"vlX\",\"args\":[]}", true, 7},
        {"{" + tok + ",\"seq\":7,\"name\":\"vlX\",\"args\":[\"aaaa", true, 7},
        {"{" + tok + ",\"seq\":7,", true, 7},
        {" {\n" + tok + " , \"seq\" : 123456789012345 }", true, 123456789012345},
        {"{\"seq\":9," + tok + ",\"x\"", true, 9},
        {"{" + tok + ",\"seq\":7", false},  // the number may go on past the head
        {"{" + tok + ",\"seq\":1234567890123456,", false},
        {"{" + tok + ",\"seq\":-1,", false},
        {"{" + tok + ",\"seq\":1.5,", false},
        {"{" + tok + ",\"seq\":\"7\",", false},
        {"{" + tok + ",\"name\":\"vlX\",\"seq\":7,", false},
        {"{\"token\":\"0123456789ABCDEF0123456789abcdef\",\"seq\":7,", false},
        {"{\"token\":\"0123\",\"seq\":7,", false},
        {"{\"token\":7,\"seq\":7,", false},
        {"{" + tok + "," + tok + ",\"seq\":7,", false},
        {"{" + tok.substr(0, 20), false},
        {"[" + tok + "]", false},
        {"", false},
    };
    for (const Case& c : cases) {
        std::optional<rpc::CallHead> head = rpc::readCallHead(c.head);
        ASSERT_EQ(head.has_value(), c.found) << c.head;
        if (!head) continue;
        EXPECT_EQ(head->Token, token) << c.head;
        EXPECT_EQ(head->Seq, c.seq) << c.head;
    }
}

TEST(CallMessage, KeepsTheFirstArgumentsAndCountsTheRest) {
    struct Case {
        std::string text;
        std::size_t keep;
        std::size_t count;
        std::vector<std::string> kept;
    };
    const std::string three = withArgs(R"(["a",null,{"b":[1,"c"]}])");
    const std::string twice = "{" + tok + ",\"seq\":7,\"name\":\"vlX\",\"args\":[1,2,3,4],\"args\":[\"z\"]}";
    std::string million = "[";
    for (int i = 1; i < 1000000; ++i) million += "0,";
    million += "\"last\"]";
    const Case cases[] = {
        {withArgs("[]"), 0, 0, {}},
        {withArgs("[]"), 2, 0, {}},
        {three, 0, 3, {}},
        {three, 1, 3, {"a"}},
        {three, 2, 3, {"a", ""}},
        {three, 5, 3, {"a", "", ""}},
        // The last "args" member counts, whatever the one before held.
        {twice, 2, 1, {"z"}},
        {withArgs("[\"x\"," + million.substr(1)), 1, 1000001, {"x"}},
        {withArgs(million), 0, 1000000, {}},
    };
    for (const Case& c : cases) {
        const std::string shown = c.text.substr(0, 120);
        Result<rpc::CallMessage> r = rpc::readCallMessage(c.text, c.keep);
        ASSERT_TRUE(r.ok()) << shown << ": " << r.Error;
        EXPECT_EQ(r.Value.ArgCount, c.count) << shown;
        ASSERT_EQ(r.Value.Args.size(), c.kept.size()) << shown << " keeping " << c.keep;
        for (std::size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(r.Value.Args[i].Text, c.kept[i]) << shown;
        EXPECT_EQ(r.Value.Seq, 7u);
        EXPECT_EQ(r.Value.Name, "vlX");
    }
}

TEST(CallMessage, CarriesALargeTextWhole) {
    std::string big(8 * 1024 * 1024, 'A');
    big[1234] = '+';
    Result<rpc::CallMessage> r = rpc::readCallMessage(withArgs("[\"a.pdf\",\"" + big + "\"]"));
    ASSERT_TRUE(r.ok()) << r.Error;
    ASSERT_EQ(r.Value.Args.size(), 2u);
    EXPECT_EQ(r.Value.Args[1].Text, big);
}

}  // namespace
