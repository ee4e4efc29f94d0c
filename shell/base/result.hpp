// A value, or the text of what went wrong. Functions that can fail return this instead of
// throwing, so no exception crosses a module boundary.
#pragma once

#include <string>
#include <utility>

template <class T>
struct Result {
    T Value{};
    std::string Error;  // empty when the call succeeded

    bool ok() const { return Error.empty(); }
    static Result failure(std::string text) { return Result{T{}, std::move(text)}; }
};
