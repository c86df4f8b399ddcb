#pragma once
// The WebView2 backend's application, over an environment of the engine that is already
// there: build_backend_app makes it once the environment has been created; tests hand
// it a stand-in of the engine.
#include <windows.h>

#include <WebView2.h>
#include <wrl/client.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "shell/shell.hpp"

namespace zarvo::shell::webview2 {

// `answer_limit` bounds each wait for the engine while a window is built (the web view's
// controller, the confirmation of the script interface): a window whose engine has not
// answered in time is not built, its frame is destroyed again and create_window answers
// the error; an answer that comes later is closed or dropped. Main thread, with COM
// initialised for it.
std::expected<std::unique_ptr<App>, std::string> make_web_view_app(
    AppParts parts, Context context, Microsoft::WRL::ComPtr<ICoreWebView2Environment> environment,
    std::chrono::milliseconds answer_limit);

}  // namespace zarvo::shell::webview2
