// The shell as shipped: start-up with nothing changed.
#include "startup.hpp"

int main() { startup::run(); }
