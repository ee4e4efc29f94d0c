// A value, or the text of what went wrong. Functions that can fail return this instead of
// throwing, so no exception crosses a module boundary.
#pragma once

#include <string>
#include <utility>

template <class T>
struct Result {
    T value{};
    std::string error;  // empty when the call succeeded

    bool ok() const { return error.empty(); }
    static Result failure(std::string text) { return Result{T{}, std::move(text)}; }
};
