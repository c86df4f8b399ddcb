#pragma once
// WebView2 reports completions and events through small COM objects with one `Invoke`
// method. MinGW has no WRL `Callback`, so this template makes such an object from a
// callable: reference counted, answering QueryInterface for IUnknown and the one
// handler interface.
#include <windows.h>
#include <unknwn.h>

#include <WebView2Uuids.h>
#include <wrl/client.h>

#include <atomic>
#include <functional>
#include <utility>

#include "shell/fatal_guard.hpp"

namespace zarvo::shell::webview2 {

using Microsoft::WRL::ComPtr;

// QueryInterface of an object that is `Interface` and IUnknown only.
template <class Interface>
HRESULT query_single_interface(Interface* self, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(Interface)) {
        *out = self;
        self->AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

namespace detail {

// The arguments of a handler interface's Invoke.
template <class Method>
struct InvokeSignature;
template <class Interface, class... Args>
struct InvokeSignature<HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> {
    using Function = std::function<HRESULT(Args...)>;
};

template <class Interface, class Function>
class Handler;

template <class Interface, class... Args>
class Handler<Interface, std::function<HRESULT(Args...)>> final : public Interface {
public:
    explicit Handler(std::function<HRESULT(Args...)> fn) : m_fn(std::move(fn)) {}

    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        return query_single_interface<Interface>(this, iid, out);
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
        // An exception must not cross into the web engine's code, which would turn it
        // into an error code and go on as if nothing had happened.
        return fatal_on_exception("a web view handler", [&] { return m_fn(args...); });
    }

private:
    std::atomic<ULONG> m_refs{1};
    std::function<HRESULT(Args...)> m_fn;
};

}  // namespace detail

// A new handler object of `Interface` that calls `fn`; the caller holds the one
// reference it starts with.
template <class Interface, class Fn>
ComPtr<Interface> make_handler(Fn&& fn) {
    using Function = typename detail::InvokeSignature<decltype(&Interface::Invoke)>::Function;
    ComPtr<Interface> handler;
    handler.Attach(new detail::Handler<Interface, Function>(Function(std::forward<Fn>(fn))));
    return handler;
}

}  // namespace zarvo::shell::webview2
