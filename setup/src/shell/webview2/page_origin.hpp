#pragma once
// Where the page lives in the web view: an https origin on a "localhost" host name, so the
// engine treats it as a secure context and never asks the network for it. Every request
// to this origin is answered from the asset table.
#include <optional>
#include <string>
#include <string_view>

namespace zarvo::shell::webview2 {

inline constexpr std::string_view kPageOrigin = "https://zarvo.localhost";
// The filter handed to the engine: every address of the page's origin.
inline constexpr wchar_t kPageFilter[] = L"https://zarvo.localhost/*";

// The address of the start page `page` (an asset path without its leading slash).
std::string page_url(std::string_view page);

// True for an address of the page's own origin (and nothing that merely starts with
// its host name, such as "https://zarvo.localhost.example/").
bool is_page_origin(std::string_view uri);

// The asset key an address of the page's origin asks for: its path, without query and
// fragment, exactly as requested ("/index.html"); nothing for other origins.
std::optional<std::string> asset_key(std::string_view uri);

// The response headers of an asset, CRLF-separated: its content type, the page's
// content security policy, and no type sniffing.
std::string response_headers(std::string_view key, std::string_view content_security_policy);

// The content type of an asset, from its extension.
std::string_view content_type(std::string_view key);

}  // namespace zarvo::shell::webview2
