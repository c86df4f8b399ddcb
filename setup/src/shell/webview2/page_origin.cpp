/*
 * Turns addresses of the page's origin into asset keys and builds the headers each asset is served
 * with. is_page_origin guards asset_key, which cuts off query and fragment; response_headers takes
 * its type from content_type's suffix table.
 */
#include "shell/webview2/page_origin.hpp"

#include <array>
#include <utility>

namespace zarvo::shell::webview2 {

std::string page_url(std::string_view page) {
    std::string url(kPageOrigin);
    url += '/';
    url += page;
    return url;
}

bool is_page_origin(std::string_view uri) {
    if (!uri.starts_with(kPageOrigin)) return false;
    const std::string_view rest = uri.substr(kPageOrigin.size());
    return rest.empty() || rest.front() == '/';
}

std::optional<std::string> asset_key(std::string_view uri) {
    if (!is_page_origin(uri)) return std::nullopt;
    std::string_view path = uri.substr(kPageOrigin.size());
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty()) return std::string("/");
    return std::string(path);
}

std::string_view content_type(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypes{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".woff2", "font/woff2"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".json", "application/json"},
    }};
    // The first suffix that matches wins, compared case-sensitively: "/APP.JS" falls through to
    // the octet-stream type.
    for (const auto& [extension, type] : kTypes) {
        if (key.ends_with(extension)) return type;
    }
    return "application/octet-stream";
}

std::string response_headers(std::string_view key, std::string_view content_security_policy) {
    std::string headers = "Content-Type: ";
    headers += content_type(key);
    // An empty policy leaves the header out entirely.
    if (!content_security_policy.empty()) {
        headers += "\r\nContent-Security-Policy: ";
        headers += content_security_policy;
    }
    headers += "\r\nX-Content-Type-Options: nosniff";
    return headers;
}

}  // namespace zarvo::shell::webview2
