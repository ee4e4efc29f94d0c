// Compiled once per shape by the tests beside it; only SHAPE_good may compile.
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "bridge/rpc.hpp"

// Carries no JSON conversion here, so SHAPE_no_to_json can offer it as a result type.
struct NoJson {};

// The preprocessor keeps a single branch per build, so a refused shape cannot hide another.
void bindSome(host::View* view) {
#if defined(SHAPE_good)
    rpc::bindFunction(view, "a", [] {});
    rpc::bindFunction(view, "b", [](std::string) { return true; });
    rpc::bindFunction(view, "c", [](const std::string&, std::string_view) { return Result<int>{}; });
    rpc::bindFunction(view, "d", [] { return std::pair<int, std::string>{}; });
    rpc::bindFunction(view, "e", [] { return std::tuple<std::string, std::string>{}; });
    // The unary plus turns the lambda into a plain function pointer, so that form is tried besides
    // closures.
    rpc::bindFunction(
        view, "f", +[](const std::string& s) { return s; });
#elif defined(SHAPE_three_results)
    rpc::bindFunction(view, "x", [] { return std::tuple<int, int, std::string>{}; });
#elif defined(SHAPE_three_params)
    rpc::bindFunction(view, "x", [](std::string, std::string, std::string) {});
#elif defined(SHAPE_number_param)
    rpc::bindFunction(view, "x", [](int) {});
#elif defined(SHAPE_error_not_text)
    // Unlike the accepted pair and tuple shapes, the last element is a number, not a string.
    rpc::bindFunction(view, "x", [] { return std::tuple<int, int>{}; });
#elif defined(SHAPE_no_to_json)
    rpc::bindFunction(view, "x", [] { return NoJson{}; });
#endif
}
