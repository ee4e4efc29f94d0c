// The runtime reports completions and events through one-method COM objects that the host
// hands it. One small template makes each of them from a function.
#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "webview2.hpp"

namespace host::webview2 {

#if defined(__GNUC__)
// Ended by Release alone, never deleted through an interface pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
// Adapts a std::function to a COM handler interface whose Invoke takes two arguments, with the
// reference count kept in the object itself. The aliases below pair each handler interface with
// its argument types, and withHandler creates one, passes it to a registering call and gives up
// the creator's reference. From then on the references the runtime holds decide how long the
// object and its captures live, so a captured pointer such as the view must stay valid until the
// last call.
template <class Interface, class A, class B>
struct Callback final : Interface {
    // Starts at one for the creator, who owes one Release even when registration fails.
    std::atomic<ULONG> Refs{1};
    std::function<HRESULT(A, B)> Fn;

    explicit Callback(std::function<HRESULT(A, B)> fn) : Fn(std::move(fn)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Interface::iid)) {
            *object = static_cast<Interface*>(this);
            // The pointer handed out carries its own reference, which the caller must release.
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++Refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the member is gone after the delete.
        ULONG left = --Refs;
        if (left == 0) delete this;
        return left;
    }
    // The arguments are only lent for the call: a function that keeps one must AddRef it, as
    // onController does with the controller.
    HRESULT STDMETHODCALLTYPE Invoke(A a, B b) override { return Fn ? Fn(a, b) : S_OK; }

private:
    ~Callback() = default;  // only Release ends it
};
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

using EnvironmentCompleted =
    Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>;
using ControllerCompleted =
    Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>;
using WebMessageReceived = Callback<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                    ICoreWebView2WebMessageReceivedEventArgs*>;
using PermissionRequested = Callback<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                                     ICoreWebView2PermissionRequestedEventArgs*>;
using WebResourceRequested = Callback<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                                      ICoreWebView2WebResourceRequestedEventArgs*>;
using NavigationCompleted = Callback<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
                                     ICoreWebView2NavigationCompletedEventArgs*>;
using NavigationStarting = Callback<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                    ICoreWebView2NavigationStartingEventArgs*>;
using AcceleratorKeyPressed =
    Callback<ICoreWebView2AcceleratorKeyPressedEventHandler, ICoreWebView2Controller*,
             ICoreWebView2AcceleratorKeyPressedEventArgs*>;
using NewWindowRequested = Callback<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                                    ICoreWebView2NewWindowRequestedEventArgs*>;
using ProcessFailed =
    Callback<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>;
using ScriptAdded =
    Callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>;
using ScriptExecuted = Callback<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;

// Hands a fresh handler to `use` (which lets the runtime take its own reference) and drops ours.
template <class Handler, class F, class Use>
HRESULT withHandler(F fn, Use use) {
    auto* handler = new Handler(std::move(fn));
    // If the runtime takes a reference the count goes from 1 to 2, and the Release below leaves 1;
    // if it takes none, that Release reaches 0 and frees the handler. `use` runs before this
    // returns, so it may capture locals by reference; `fn` may run later and must not.
    HRESULT hr = use(handler);
    handler->Release();
    return hr;
}

}  // namespace host::webview2
