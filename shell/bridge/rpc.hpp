// The page bridge's native side, the same behind both hosts: the binding table, call
// messages from the page and settling their promises. Beside it in shell/bridge/: the call
// message reader (call_message), the sender rule (sender) and the shell's wiring (bridge).
//
// A call message is one JSON text {"token":…,"seq":…,"name":…,"args":[…]}: the sending
// document's random token (32 lowercase hex digits), the call's sequence number in that
// document, the bound name and every argument as the page's JSON.stringify made it. The
// host answers with a script that calls window.__VL_settle(token, seq, failed, value) in
// the current document, which settles nothing unless the token is that document's own.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host.hpp"
#include "result.hpp"

namespace rpc {

// Every web message the page sends arrives here, on the UI thread, as the host hands it on
// (host::StartOptions::OnWebMessage): the text and the address of the top-level document
// that sent it. A message from a document that may not call the bridge (sender.hpp) is
// answered "bridge not available for this page" and runs nothing.
void onWebMessage(host::View* view, std::string_view message, std::string_view sourceUri);
// The same, telling how many of the message's arguments were kept in memory: none for a
// refused sender, and never more than the most parameters a bound function takes. Of a
// refused sender's message only the beginning is read: the token and sequence number its
// answer needs. Messages that are not call messages are reported on standard error, a few
// lines a second at most, then one line with how many were left out (refused senders' are
// not reported: a refused page cannot fill the log).
std::size_t handleWebMessage(host::View* view, std::string_view message, std::string_view sourceUri);
// A message the host did not read whole (host::StartOptions::OnUnreadMessage), by its first
// characters: answered "bridge not available for this page" when its sender is refused, and
// "call message too long: more than <n> characters" when it is too long to take.
void onUnreadMessage(host::View* view, std::string_view head, std::string_view sourceUri, bool tooLong);
// The clock the rate of invalid-message lines is kept by (tests); returns the one before.
using LogClock = std::chrono::steady_clock::time_point (*)();
LogClock useLogClock(LogClock clock);

// What settles a call's promise: a JSON value, or the plain text it is rejected with.
struct Settlement {
    bool Rejected = false;
    std::string Value;
};

// A bound function, its shape as the page sees it and how to run it once the arguments
// have been converted.
struct Native {
    std::size_t Params = 0;
    std::size_t Results = 0;  // 0: nothing; 1: a value; 2: a value and an error
    std::function<Settlement(const std::vector<std::string_view>& args)> Call;
};

// Stores the function under the name and registers the page's stub for it. Refuses a
// function with more than two results, and then binds nothing.
Result<bool> bindNative(host::View* view, std::string_view name, Native native);

// The host operations rpc uses. Tests put a recording host in place of the real one.
struct HostCalls {
    void (*addDocumentScript)(host::View*, std::string_view);
    void (*runScript)(host::View*, std::string_view);
    void (*postWebMessage)(host::View*, std::string_view);
    void (*runOnUiThread)(host::View*, std::function<void()>);
    std::mutex& (*lock)(host::View*);
};
// Returns the calls in use before.
HostCalls useHost(const HostCalls& calls);

// A value as the page receives it; an encoder failure is settled as a rejection instead.
Settlement encodeValue(const nlohmann::ordered_json& value);

namespace detail {

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
    using Return = R;
    using Params = std::tuple<A...>;
};
template <class R, class... A>
struct Signature<R (*)(A...) noexcept> : Signature<R (*)(A...)> {};
template <class R, class... A>
struct Signature<R(A...)> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) noexcept> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const noexcept> : Signature<R (*)(A...)> {};

template <class A>
constexpr bool isText = std::is_same_v<std::remove_cvref_t<A>, std::string> ||
                        std::is_same_v<std::remove_cvref_t<A>, std::string_view>;

template <class T>
struct Returns {  // one value
    static constexpr std::size_t count = 1;
    static constexpr bool wellFormed = true;
};
template <>
struct Returns<void> {
    static constexpr std::size_t count = 0;
    static constexpr bool wellFormed = true;
};
template <class T>
struct Returns<Result<T>> {
    static constexpr std::size_t count = 2;
    static constexpr bool wellFormed = true;
};
template <class T>
struct Returns<std::pair<T, std::string>> {
    static constexpr std::size_t count = 2;
    static constexpr bool wellFormed = true;
};
// Several results: a value alone, or a value and then the error's text.
template <class... T>
struct Returns<std::tuple<T...>> {
    static constexpr std::size_t count = sizeof...(T);
    static constexpr bool wellFormed =
        count == 1 ||
        (count == 2 &&
         std::is_same_v<std::tuple_element_t<(count >= 2 ? 1 : 0), std::tuple<T..., void>>, std::string>);
};

template <class T>
Settlement settleValue(const T& value) {
    static_assert(std::is_constructible_v<nlohmann::ordered_json, const T&>,
                  "a bound function's result must convert to JSON (give it a to_json)");
    return encodeValue(nlohmann::ordered_json(value));
}
template <class T>
Settlement settle(const T& value) {
    return settleValue(value);
}
template <class T>
Settlement settle(const Result<T>& r) {
    return r.ok() ? settleValue(r.Value) : Settlement{true, r.Error};
}
template <class T>
Settlement settle(const std::pair<T, std::string>& r) {
    return r.second.empty() ? settleValue(r.first) : Settlement{true, r.second};
}
template <class T>
Settlement settle(const std::tuple<T>& r) {
    return settleValue(std::get<0>(r));
}
template <class T>
Settlement settle(const std::tuple<T, std::string>& r) {
    return std::get<1>(r).empty() ? settleValue(std::get<0>(r)) : Settlement{true, std::get<1>(r)};
}

// A parameter gets the view itself, or a text made from it.
template <class P>
std::conditional_t<std::is_same_v<std::remove_cvref_t<P>, std::string_view>, std::string_view, std::string>
argument(std::string_view text) {
    return std::conditional_t<std::is_same_v<std::remove_cvref_t<P>, std::string_view>, std::string_view,
                              std::string>(text);
}

template <class F, std::size_t... I>
Settlement invoke(F& fn, const std::vector<std::string_view>& args, std::index_sequence<I...>) {
    using Sig = Signature<std::decay_t<F>>;
    using Return = typename Sig::Return;
    if constexpr (std::is_void_v<Return>) {
        fn(argument<std::tuple_element_t<I, typename Sig::Params>>(args[I])...);
        return Settlement{false, "null"};
    } else {
        return settle(fn(argument<std::tuple_element_t<I, typename Sig::Params>>(args[I])...));
    }
}

}  // namespace detail

// Binds a native function of zero to two text parameters (std::string, by value or by
// reference, or std::string_view, which is a view into the call message and costs no copy) that returns
// nothing, a value with a to_json, or a value and an error (Result<T>, std::pair<T, std::string>,
// std::tuple<T, std::string>).
template <class F>
Result<bool> bindFunction(host::View* view, std::string_view name, F fn) {
    using Sig = detail::Signature<std::decay_t<F>>;
    using Params = typename Sig::Params;
    constexpr std::size_t params = std::tuple_size_v<Params>;
    constexpr std::size_t results = detail::Returns<std::remove_cvref_t<typename Sig::Return>>::count;
    static_assert(params <= 2, "a bound function takes at most two texts");
    static_assert(
        []<std::size_t... I>(std::index_sequence<I...>) {
            return (detail::isText<std::tuple_element_t<I, Params>> && ...);
        }(std::make_index_sequence<params>{}),
        "a bound function takes texts only");
    static_assert(results <= 2, "function may only return a value or a value+error");
    static_assert(detail::Returns<std::remove_cvref_t<typename Sig::Return>>::wellFormed,
                  "a bound function returns nothing, a value, or a value and an error text");
    Native native;
    native.Params = params;
    native.Results = results;
    native.Call = [fn = std::move(fn)](const std::vector<std::string_view>& args) mutable {
        return detail::invoke(fn, args, std::make_index_sequence<params>{});
    };
    return bindNative(view, name, std::move(native));
}

}  // namespace rpc
