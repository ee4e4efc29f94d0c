#include "connection.hpp"

namespace connection {

// Discovery and the offline page arrive with their own units; until then the splash stays.
void connect() {}

}  // namespace connection
