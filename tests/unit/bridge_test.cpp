/*
 * Checks what the page and the native side exchange: the globals script, the scripts that bind the
 * functions, and the reply script that each call message produces. The call test binds the
 * functions to a recording host, feeds in messages one at a time, runs the queued work and
 * compares the last recorded script with text written out in full. Its cases share one stored
 * identity, so their order matters. The remaining tests call the base64 decoder directly, on short
 * edge cases and on a longer line-wrapped text.
 */
#include "bridge/bridge.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "file_export.hpp"
#include "base64.hpp"
#include "call_message.hpp"
#include "recording_host.hpp"
#include "test_env.hpp"

namespace {

TEST(Bridge, PageGlobalsScript) {
    // The values land inside JavaScript string literals, so a quote or backslash in them must be
    // escaped. Unescaped, the quote in ad"min would end the literal early and break the script.
    EXPECT_EQ(bridge::pageGlobalsScript("client", "1.0.0"),
              "window.__VL_WINDOWS = true; window.__VL_ROLE = \"client\"; window.__VL_VERSION = \"1.0.0\";");
    EXPECT_EQ(bridge::pageGlobalsScript("ad\"min", "1.0\\beta"),
              "window.__VL_WINDOWS = true; window.__VL_ROLE = \"ad\\\"min\"; window.__VL_VERSION = "
              "\"1.0\\\\beta\";");
}

TEST(Bridge, BindsTheSixFunctionsInOrder) {
    ScopedRecordingHost scoped;
    bridge::bindAll(scoped.recorder.view());
    const char* names[] = {"vlGetIdentity", "vlSetName", "vlSaveFile", "vlOpenUrl", "vlRetry", "vlExit"};
    // One script per function, in the order of the names. This has to be an ASSERT, because the
    // loop below indexes six entries.
    ASSERT_EQ(scoped.recorder.documentScripts.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NE(scoped.recorder.documentScripts[i].find(std::string("})(\"") + names[i] + "\");"),
                  std::string::npos)
            << names[i];
}

TEST(Bridge, FunctionShapesAsThePageSeesThem) {
    ScopedAppData appData("bridge-shapes");
    // A stored ID, so the identity the page gets can be written out in full.
    std::filesystem::create_directories(appData.root() / "Vellamoria" / "Client");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before any call asks for the identity.
    std::ofstream(appData.root() / "Vellamoria" / "Client" / "identity.json", std::ios::binary)
        << R"({"deviceId":"win-00112233445566778899aabbccddeeff","name":""})";
    ScopedRecordingHost scoped;
    host::View* view = scoped.recorder.view();
    bridge::bindAll(view);
    const std::string token = "00000000000000000000000000000000";
    struct Case {
        const char* name;
        const char* args;
        const char* settle;  // failed flag and value as written into the settling script
    };
    // vlRetry and vlExit reach the connection and the message loop; they are left to the
    // tests that run the real shell.
#ifdef _WIN32
#define PLATFORM "windows"
#else
#define PLATFORM "linux"
#endif
// Adjacent literals are joined at compile time, so the name must be passed as a literal that holds
// its own JSON quotes: R"("")" yields an empty JSON string.
#define IDENTITY(name)                                                         \
    R"(false,{"deviceId":"win-00112233445566778899aabbccddeeff","name":)" name \
    R"(,"version":"1.0.0","platform":")" PLATFORM R"(","role":"client"})"
    // The rows run in order against the same state. The rows expecting an empty name must come
    // before "Kasse <1>" is set, which also shows spaces trimmed at the ends and runs inside
    // reduced to one. "Kasse 2" then gets the old name back: a name once set stays. The vlRetry
    // and vlExit rows carry one argument too many, so they are refused before they act.
    const Case cases[] = {
        {"vlGetIdentity", "[]", IDENTITY(R"("")")},
        {"vlGetIdentity", "[null]", R"(true,"function arguments mismatch")"},
        {"vlSetName", "[]", R"(true,"function arguments mismatch")"},
        {"vlSetName", "[null]", IDENTITY(R"("")")},
        {"vlSetName", "[7]", R"(true,"json: cannot decode number as text")"},
        {"vlSetName", R"(["  Kasse   <1> "])", IDENTITY(R"("Kasse <1>")")},
        {"vlSetName", R"(["Kasse 2"])", IDENTITY(R"("Kasse <1>")")},
        {"vlSaveFile", R"(["a.pdf"])", R"(true,"function arguments mismatch")"},
        {"vlSaveFile", R"(["a.pdf","%%%"])", R"(true,"illegal base64 data at input byte 0")"},
        {"vlSaveFile", R"(["a.pdf","data:application/pdf;base64,JVBERg=="])",
         R"(true,"illegal base64 data at input byte 4")"},
        {"vlOpenUrl", R"(["ftp:x"])", "false,false"},
        {"vlOpenUrl", "[1]", R"(true,"json: cannot decode number as text")"},
        {"vlRetry", R"(["now"])", R"(true,"function arguments mismatch")"},
        {"vlExit", "[1]", R"(true,"function arguments mismatch")"},
    };
    int seq = 0;
    for (const Case& c : cases) {
        ++seq;
        std::string message = callMessage(c.name, c.args, seq, token);
        rpc::onWebMessage(view, message, host::ownPagesAddress());
        scoped.recorder.runQueued();
        // Each message must add exactly one script, refused calls included, so the count equals
        // the sequence number, which starts at 1.
        ASSERT_EQ(scoped.recorder.scripts.size(), static_cast<std::size_t>(seq));
        // The eleventh case, the ftp link, expects the token, then 11,false,false: the call did
        // not fail, and its value is false.
        std::string expected =
            R"(window.__VL_settle(")" + token + "\"," + std::to_string(seq) + "," + c.settle + ");";
        EXPECT_EQ(scoped.recorder.scripts.back(), expected) << c.name << c.args;
    }
}

TEST(FileExport, DecodesBase64LikeTheReferenceDecoder) {
    struct Case {
        std::string in;
        bool ok;
        std::string out;  // the bytes, or the error's offset
    };
    // Offsets count skipped line breaks too: in "QUI=\nx" the x is byte 5. A last group cut short
    // is named by its start, so "QUJDREV" gives 4, while a missing second pad gives the text's
    // length, so "QQ=" gives 3.
    const Case cases[] = {
        {"", true, ""},
        {"QUJD", true, "ABC"},
        {"QUI=", true, "AB"},
        {"QQ==", true, "A"},
        {"QUJDREVG", true, "ABCDEF"},
        {"QUJD\r\nREVG\n", true, "ABCDEF"},
        {"QU\nJ\rD", true, "ABC"},
        {"QQ=\n=", true, "A"},
        {"QUI=\r\n", true, "AB"},
        {"QR==", true, "A"},  // leftover bits of a padded group are not looked at
        {"%%%", false, "0"},
        {"data:application/pdf;base64,QUJD", false, "4"},
        {"QUI", false, "0"},
        {"QUJDR", false, "4"},
        {"QUJDREV", false, "4"},
        {"QQ=", false, "3"},
        {"QQ=x", false, "2"},
        {"Q===", false, "1"},
        {"=", false, "0"},
        {"QUI=QUI=", false, "4"},
        {"QUI=\nx", false, "5"},
        {"QUJ D", false, "3"},
        {"QUJD-_", false, "4"},
    };
    for (const Case& c : cases) {
        Result<std::string> r = file_export::decodeBase64(c.in);
        EXPECT_EQ(r.ok(), c.ok) << c.in;
        if (c.ok)
            EXPECT_EQ(r.Value, c.out) << c.in;
        else
            EXPECT_EQ(r.Error, "illegal base64 data at input byte " + c.out) << c.in;
    }
}

TEST(FileExport, DecodesLongContentInLines) {
    // "Vellamoria" 30 times, wrapped at 76 characters as mail programs do.
    std::string plain;
    for (int i = 0; i < 30; ++i) plain += "Vellamoria";
    std::string encoded = base64Encode(plain);
    std::string wrapped;
    // 300 bytes encode to 400 characters without padding: five full lines and one of 20. As 76 is
    // a multiple of 4, the breaks fall between groups.
    for (std::size_t i = 0; i < encoded.size(); i += 76) wrapped += encoded.substr(i, 76) + "\r\n";
    Result<std::string> r = file_export::decodeBase64(wrapped);
    ASSERT_TRUE(r.ok()) << r.Error;
    EXPECT_EQ(r.Value, plain);
}

}  // namespace
