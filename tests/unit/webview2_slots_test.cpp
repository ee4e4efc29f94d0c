// The vtable slot of every method the host calls on the certificate-error interfaces, as the
// runtime has them: a slot missing from our declarations, or one too many, would shift each
// call after it onto another method. Windows builds only (run under Wine).
#ifdef _WIN32
#include "host/webview2/webview2.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// A pointer to a virtual member holds 1 + the slot's byte offset in the vtable (the Itanium
// C++ ABI, which MinGW follows).
template <class F>
std::size_t slotOf(F member) {
    struct Raw {
        std::uintptr_t Pointer;
        std::ptrdiff_t Adjust;
    } raw;
    static_assert(sizeof member == sizeof raw);
    std::memcpy(&raw, &member, sizeof raw);
    return (raw.Pointer - 1) / sizeof(void*);
}

TEST(WebView2Slots, CertificateErrors) {
    EXPECT_EQ(slotOf(&ICoreWebView2::AddWebResourceRequestedFilter), 57u);
    EXPECT_EQ(slotOf(&ICoreWebView2_14::add_ServerCertificateErrorDetected), 106u);
    EXPECT_EQ(slotOf(&ICoreWebView2_14::remove_ServerCertificateErrorDetected), 107u);
    EXPECT_EQ(slotOf(&ICoreWebView2_14::ClearServerCertificateErrorActions), 108u);
    using Args = ICoreWebView2ServerCertificateErrorDetectedEventArgs;
    EXPECT_EQ(slotOf(&Args::get_ErrorStatus), 3u);
    EXPECT_EQ(slotOf(&Args::get_RequestUri), 4u);
    EXPECT_EQ(slotOf(&Args::get_ServerCertificate), 5u);
    EXPECT_EQ(slotOf(&Args::get_Action), 6u);
    EXPECT_EQ(slotOf(&Args::put_Action), 7u);
    EXPECT_EQ(slotOf(&Args::GetDeferral), 8u);
    EXPECT_EQ(slotOf(&ICoreWebView2ServerCertificateErrorDetectedEventHandler::Invoke), 3u);
    EXPECT_EQ(slotOf(&ICoreWebView2Certificate::get_Subject), 3u);
    EXPECT_EQ(slotOf(&ICoreWebView2Certificate::ToPemEncoding), 9u);
    EXPECT_EQ(slotOf(&ICoreWebView2Certificate::get_PemEncodedIssuerCertificateChain), 10u);
    EXPECT_EQ(slotOf(&ICoreWebView2Deferral::Complete), 3u);
}

}  // namespace
#endif
