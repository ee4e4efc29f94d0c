#include "rpc.hpp"

namespace rpc {

// Bridge calls are answered once the bridge binds its functions.
void onWebMessage(host::View*, std::string_view, std::string_view, bool) {}

}  // namespace rpc
