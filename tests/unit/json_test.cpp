#include "json.hpp"

#include <gtest/gtest.h>

namespace {

using std::string_literals::operator""s;

TEST(PingAnswer, ReadsNameFromTheFirstValueOnly) {
    struct Case {
        std::string body;
        std::string name;
    };
    const Case cases[] = {
        {R"({"name":"Vellamoria","version":"2.4"})", "Vellamoria"},
        {" \r\n\t{\"name\" : \"Vellamoria\"}", "Vellamoria"},
        {R"({"name":"Vellamoria"}{"name":"Other"})", "Vellamoria"},  // second value unread
        {R"({"name":"Vellamoria"} <html>)", "Vellamoria"},
        {"{\"name\":\"Vellamoria\"}\xff\xfe", "Vellamoria"},  // junk after it
        {R"({"name":"\u0056ellamoria"})", "Vellamoria"},      // escapes decoded
        {R"({"name":"Caf\u00e9 \ud83c\udf7d"})", "Caf\u00e9 \U0001F37D"},
        {R"({"NAME":"Vellamoria"})", "Vellamoria"},
        {R"({"nAmE":"Vellamoria","other":1})", "Vellamoria"},
        {R"({"NAME":"Other","name":"Vellamoria"})", "Vellamoria"},  // exact key first
        {R"({"name":"Vellamoria","NAME":"Other"})", "Vellamoria"},
        {R"({"name":"Other","NAME":"Vellamoria"})", "Other"},
        {R"({"name":null,"NAME":"Vellamoria"})", ""},   // exact key, no text
        {R"({"Name":"b","NAME":"a"})", "a"},            // first in byte order
        {R"({"name":"first","name":"last"})", "last"},  // repeated: last
        {R"({"name":null})", ""},
        {R"({"name":42})", ""},
        {R"({"name":true})", ""},
        {R"({"name":["Vellamoria"]})", ""},
        {R"({"name":{"name":"Vellamoria"}})", ""},
        {R"({"inner":{"name":"Vellamoria"}})", ""},  // top level only
        {R"({"names":"Vellamoria","nam":"x"})", ""},
        {R"([{"name":"Vellamoria"}])", ""},
        {R"("Vellamoria")", ""},
        {"", ""},
        {"   ", ""},
        {"<!doctype html><p>Vellamoria</p>", ""},
        {R"({"name":"Vellamoria")", ""},                      // incomplete
        {R"({"name":"Vellamoria",})", ""},                    // malformed
        {"{\"name\":\"Vellamoria\",\"x\":\"caf\xe9\"}", ""},  // not UTF-8 inside
        {"{\"name\":\"Vella\0moria\"}"s, ""},                 // raw control byte
        {"\xEF\xBB\xBF{\"name\":\"Vellamoria\"}", ""},        // byte order mark
    };
    for (const Case& c : cases) EXPECT_EQ(json::readPingAnswer(c.body).Name, c.name) << "body: " << c.body;
}

// What the workstation check tells apart when the name is not Vellamoria.
TEST(PingAnswer, SaysWhetherTheFirstValueWasJsonAndAnObject) {
    struct Case {
        std::string body;
        bool parsed, object;
    };
    const Case cases[] = {
        {R"({"name":"Other"})", true, true},
        {R"({"id":7} trailing)", true, true},
        {R"([{"name":"Vellamoria"}])", true, false},
        {R"("Vellamoria")", true, false},
        {"42", true, false},
        {"", false, false},
        {"<!doctype html>", false, false},
        {R"({"name":"Vellamoria")", false, false},
        {"\xEF\xBB\xBF{}", false, false},
    };
    for (const Case& c : cases) {
        const json::PingAnswer answer = json::readPingAnswer(c.body);
        EXPECT_EQ(answer.Parsed, c.parsed) << "body: " << c.body;
        EXPECT_EQ(answer.Object, c.object) << "body: " << c.body;
    }
}

TEST(PingAnswer, DeepNestingIsReadWithoutTrouble) {
    // A tree of a million levels would cost far more than the text; nothing is built.
    const std::string deep = std::string(1 << 20, '[');
    EXPECT_EQ(json::readPingAnswer(deep).Name, "");
    const std::string closed =
        R"({"a":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"name":"Vellamoria"})";
    EXPECT_EQ(json::readPingAnswer(closed).Name, "Vellamoria");
}

// Where the first value ends, fed whole and fed one byte at a time: the same place.
TEST(FirstValueScan, FindsTheEndOfTheFirstValueAcrossPieces) {
    struct Case {
        std::string text;
        bool done;
        std::size_t end;
    };
    const Case cases[] = {
        {R"({"a":1} rest)", true, 7},
        {R"(  [1,[2,{"b":"]}"}]] x)", true, 20},
        {R"({"s":"a\"}\\"}{)", true, 14},
        {R"("str\"ing" tail)", true, 10},
        {"123 456", true, 3},
        {"true,", true, 4},
        {"<html>", true, 1},  // cannot start a value: no more bytes will help
        {R"({"a":[1,2)", false, 0},
        {R"({"a":"}})", false, 0},
        {"12", false, 0},  // a number may go on
        {"  ", false, 0},
    };
    for (const Case& c : cases) {
        json::FirstValueScan whole;
        EXPECT_EQ(json::scanFirstValue(whole, c.text), c.done) << c.text;
        json::FirstValueScan bytes;
        bool done = false;
        for (char ch : c.text) done = json::scanFirstValue(bytes, std::string_view(&ch, 1));
        EXPECT_EQ(done, c.done) << c.text;
        if (c.done) {
            EXPECT_EQ(whole.End, c.end) << c.text;
            EXPECT_EQ(bytes.End, c.end) << c.text;
        }
    }
}

}  // namespace
