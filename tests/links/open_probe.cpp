// Hands each argument to the shell's real hand-off to the desktop (not the tests' recorder),
// for links_test.py, which decides in a desktop of its own what is registered for what.
#include <string>

#include "platform.hpp"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) platform::shellOpen(argv[i]);
    return 0;
}
