#include "paths.hpp"

#include <vector>

namespace paths {
namespace {

bool isSeparator(Style style, char c) { return c == '/' || (style == Style::windows && c == '\\'); }

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The part of a Windows path that ".." can never climb out of: a drive ("C:") or the
// server and share of a UNC path ("\\server\share"). Roaming profiles are often
// redirected to a share, so its leading pair of backslashes must survive the collapsing.
std::size_t volumeLength(std::string_view p) {
    if (p.size() >= 2 && isLetter(p[0]) && p[1] == ':') return 2;
    if (p.size() >= 3 && p[0] == '\\' && p[1] == '\\' && p[2] != '\\') {
        std::size_t server = p.find('\\', 2);
        if (server == std::string_view::npos) return p.size();
        std::size_t share = p.find('\\', server + 1);
        return share == std::string_view::npos ? p.size() : share;
    }
    return 0;
}

std::string clean(Style style, std::string path) {
    const char sep = style == Style::windows ? '\\' : '/';
    if (style == Style::windows)
        for (char& c : path)
            if (c == '/') c = '\\';

    const std::size_t volume = style == Style::windows ? volumeLength(path) : 0;
    std::string_view rest = std::string_view(path).substr(volume);
    const bool rooted = !rest.empty() && isSeparator(style, rest.front());

    std::vector<std::string_view> kept;
    std::size_t i = 0;
    while (i < rest.size()) {
        std::size_t end = i;
        while (end < rest.size() && !isSeparator(style, rest[end])) ++end;
        std::string_view element = rest.substr(i, end - i);
        i = end + 1;
        if (element.empty() || element == ".") continue;
        if (element == "..") {
            if (!kept.empty() && kept.back() != "..")
                kept.pop_back();
            else if (!rooted)
                kept.push_back(element);  // a relative path may climb above its start
            continue;
        }
        kept.push_back(element);
    }

    std::string out = path.substr(0, volume);
    if (rooted) out += sep;
    for (std::size_t k = 0; k < kept.size(); ++k) {
        if (k) out += sep;
        out += kept[k];
    }
    if (out.empty()) return std::string(1, '.');  // all cancelled out: the starting folder
    return out;
}

}  // namespace

std::string join(Style style, std::initializer_list<std::string_view> elements) {
    const char sep = style == Style::windows ? '\\' : '/';
    std::string joined;
    for (std::string_view element : elements) {
        if (element.empty()) continue;
        if (!joined.empty() && !isSeparator(style, joined.back())) joined += sep;
        joined += element;
    }
    if (joined.empty()) return joined;
    return clean(style, std::move(joined));
}

}  // namespace paths
