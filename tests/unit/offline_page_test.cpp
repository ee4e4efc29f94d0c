#include <string>

#include <gtest/gtest.h>

#include "connection.hpp"
#include "pages.hpp"

namespace {

std::size_t count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

// The shipped countdown leaves the page exactly as embedded.
TEST(OfflinePage, FromTwentyIsThePageAsEmbedded) {
    EXPECT_EQ(connection::offlinePage(20), std::string(pages::offline_html));
}

// A test build's shorter countdown changes the number shown and nothing else; the page's
// script starts from the number shown, so it counts from there and starts over there.
TEST(OfflinePage, AShorterCountdownIsShownAndCountedFrom) {
    const std::string page = connection::offlinePage(5);
    EXPECT_EQ(count(page, "<span id=\"n\">5</span>"), 1u);
    EXPECT_EQ(count(page, "<span id=\"n\">20</span>"), 0u);
    EXPECT_EQ(page.size(), std::string(pages::offline_html).size() - 1);
    // The script has no number of its own: it counts from what the span shows.
    EXPECT_EQ(count(page, "var start = Number(shown.textContent);"), 1u);
    EXPECT_EQ(count(page, "left = 20"), 0u);
    EXPECT_EQ(count(page, "left = start;"), 2u);
}
